/*
 * Converts ID3v2 text between its stored bytes and UTF-16, and strips unsynchronisation bytes in
 * place. DecodeId3Text handles one string per call and reports the bytes it used, so a caller can
 * step through several strings packed in one frame. EncodeId3Utf16 appends, so earlier frame bytes
 * in the vector survive. No state is kept between calls.
 */
#include "Id3Text.h"

#include "Utf.h"

DWORD Id3RemoveUnsync(BYTE* data, DWORD size)
{
    DWORD out = 0;
    for (DWORD in = 0; in < size; ++in) {
        // The test looks at source bytes: out never passes in, so data[in - 1] still holds its
        // original value. FF 00 00 becomes FF 00, because the second zero follows a zero.
        if (data[in] == 0x00 && in > 0 && data[in - 1] == 0xFF)
            continue;
        data[out++] = data[in];
    }
    return out;
}

std::u16string Id3Latin1ToWide(const BYTE* data, size_t size)
{
    std::u16string text;
    text.reserve(size);
    for (size_t i = 0; i < size; ++i)
        text.push_back(char16_t(data[i]));
    return text;
}

namespace {

void DropByteOrderMarks(std::u16string& text)
{
    std::erase(text, u'\xFEFF');
}

} // namespace

bool DecodeId3Text(BYTE encoding, const BYTE* data, size_t size, std::u16string& out,
                   size_t* consumed)
{
    out.clear();
    size_t used = 0;
    if (encoding == kId3EncodingLatin1 || encoding == kId3EncodingUtf8) {
        size_t end = 0;
        while (end < size && data[end] != 0)
            ++end;
        // A terminator counts as used: 41 00 gives one character and 2 bytes used, while 41 alone
        // gives 1.
        used = end < size ? end + 1 : end;
        if (encoding == kId3EncodingLatin1)
            out = Id3Latin1ToWide(data, end);
        else
            out = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), end));
    } else {
        bool bigEndian = encoding == kId3EncodingUtf16Be;
        size_t pos = 0;
        if (encoding == kId3EncodingUtf16Bom) {
            if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
                pos = 2;
            } else if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
                bigEndian = true;
                pos = 2;
            } else if (size >= 2 && data[0] == 0 && data[1] == 0) {
                if (consumed)
                    *consumed = 2;
                return true;
            } else if (size >= 2) {
                if (consumed)
                    *consumed = 0;
                return false;
            }
        }
        // Stands when no terminator turns up, so an odd last byte counts as used although it
        // yields no character.
        used = size;
        for (; pos + 1 < size; pos += 2) {
            const char16_t unit = bigEndian ? char16_t((data[pos] << 8) | data[pos + 1])
                                            : char16_t((data[pos + 1] << 8) | data[pos]);
            if (unit == 0) {
                used = pos + 2;
                break;
            }
            out.push_back(unit);
        }
    }
    DropByteOrderMarks(out);
    if (consumed)
        *consumed = used;
    return true;
}

void EncodeId3Utf16(std::u16string_view text, std::vector<BYTE>& out)
{
    out.reserve(out.size() + 4 + 2 * text.size());
    out.push_back(0xFF);
    out.push_back(0xFE);
    for (char16_t unit : text) {
        out.push_back(BYTE(unit & 0xFF));
        out.push_back(BYTE(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}
