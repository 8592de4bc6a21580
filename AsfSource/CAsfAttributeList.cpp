/*
 * Keeps attributes in one ordered vector and converts between texts or integers and their stored
 * little-endian bytes. The Make functions build an attribute that belongs to no list; Set or
 * Append then takes it in. Order matters, since Find answers with the first match and Set keeps
 * the place of the value it replaces.
 */
#include "CAsfAttributeList.h"

#include <algorithm>

const ASF_ATTRIBUTE* CAsfAttributeList::Find(std::u16string_view name, WORD stream) const
{
    for (const ASF_ATTRIBUTE& a : m_items) {
        // Language is not compared, so the earliest copy wins among languages. Names must match
        // exactly, including case.
        if (a.stream == stream && a.name == name)
            return &a;
    }
    return nullptr;
}

void CAsfAttributeList::Set(ASF_ATTRIBUTE attribute)
{
    // Clearing the home, even one copied from an attribute that was read, leaves the placement to
    // be decided when the header is written.
    attribute.home = AsfAttributeHome::None;
    auto same = [&](const ASF_ATTRIBUTE& a) {
        // Unlike Find and Remove, this also compares the language, so Set leaves the same name in
        // other languages alone.
        return a.stream == attribute.stream && a.language == attribute.language && a.name == attribute.name;
    };
    auto first = std::find_if(m_items.begin(), m_items.end(), same);
    if (first == m_items.end()) {
        m_items.push_back(std::move(attribute));
        return;
    }
    // The value keeps the place of the first copy; later copies (another object held the same
    // name) go, so that the file holds one value again.
    const size_t at = size_t(first - m_items.begin());
    // Erasing starts behind the first match, so its index stays valid: with matches at 1, 3 and 5,
    // items 3 and 5 go and item 1 is overwritten.
    m_items.erase(std::remove_if(m_items.begin() + std::ptrdiff_t(at) + 1, m_items.end(), same), m_items.end());
    m_items[at] = std::move(attribute);
}

bool CAsfAttributeList::Remove(std::u16string_view name, WORD stream)
{
    const size_t before = m_items.size();
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const ASF_ATTRIBUTE& a) { return a.stream == stream && a.name == name; }),
                  m_items.end());
    return m_items.size() != before;
}

std::vector<BYTE> CAsfAttributeList::StringValue(std::u16string_view text)
{
    std::vector<BYTE> out;
    out.reserve((text.size() + 1) * 2);
    for (char16_t unit : text) {
        // Low byte first: "A" (0x0041) is stored as 41 00, then the terminator 00 00.
        out.push_back(BYTE(unit));
        out.push_back(BYTE(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::u16string CAsfAttributeList::StringText(const std::vector<BYTE>& value)
{
    std::u16string text;
    // Testing i + 1 keeps the pair inside the value: 5 bytes give units at 0 and 2, and byte 4 is
    // skipped.
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
        const char16_t unit = char16_t(value[i] | (value[i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

ASF_ATTRIBUTE CAsfAttributeList::MakeString(std::u16string_view name, std::u16string_view text, WORD stream)
{
    ASF_ATTRIBUTE a;
    a.name = name;
    a.type = AsfDataType::String;
    a.stream = stream;
    a.value = StringValue(text);
    return a;
}

ASF_ATTRIBUTE CAsfAttributeList::MakeInteger(std::u16string_view name, AsfDataType type, ULONGLONG value, WORD stream)
{
    ASF_ATTRIBUTE a;
    a.name = name;
    a.type = type;
    a.stream = stream;
    // Types other than Qword and Word take 4 bytes, Bool included. Higher bits are dropped:
    // 0x12345 as a Word is stored as 45 23.
    const int bytes = type == AsfDataType::Qword ? 8 : type == AsfDataType::Word ? 2 : 4;
    for (int i = 0; i < bytes; ++i)
        a.value.push_back(BYTE(value >> (8 * i)));
    return a;
}

ASF_ATTRIBUTE CAsfAttributeList::MakeQword(std::u16string_view name, ULONGLONG value, WORD stream)
{
    return MakeInteger(name, AsfDataType::Qword, value, stream);
}

ASF_ATTRIBUTE CAsfAttributeList::MakeDword(std::u16string_view name, DWORD value, WORD stream)
{
    return MakeInteger(name, AsfDataType::Dword, value, stream);
}

ASF_ATTRIBUTE CAsfAttributeList::MakeBinary(std::u16string_view name, const BYTE* data, size_t size, WORD stream)
{
    ASF_ATTRIBUTE a;
    a.name = name;
    a.type = AsfDataType::Binary;
    a.stream = stream;
    // With size 0 the value stays empty and data is not read, so it may be NULL.
    if (size > 0)
        a.value.assign(data, data + size);
    return a;
}
