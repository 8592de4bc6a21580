// The attributes (tags) of an ASF file as one list, whichever object of the header holds
// each: the content description object (title, author, copyright, description, rating), the
// extended content description object, and the metadata and metadata library objects of the
// header extension.
//
// A value is kept as its stored bytes, so that nothing is renamed, dropped or converted on the
// way through: strings as UTF-16LE with their terminator, binary values as they are, DWORD,
// QWORD, WORD and GUID values little-endian; a BOOL as 4 bytes whatever object it came from
// (the metadata objects store it in 2).
//
// Lookups walk the list in order; the header reader lists the content description first,
// then the extended content description, the metadata and the metadata library objects.
//
// Threads: none; one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "WinTypes.h"

enum class AsfDataType : WORD { String = 0, Binary = 1, Bool = 2, Dword = 3, Qword = 4, Word = 5, Guid = 6 };

// The object an attribute was read from, or where it must go.
enum class AsfAttributeHome : BYTE {
    None,                // a new or changed value: placed when the header is written
    ContentDescription,
    ExtendedContent,
    Metadata,
    MetadataLibrary,
};

struct ASF_ATTRIBUTE {
    std::u16string name;
    AsfDataType type = AsfDataType::Binary;
    WORD stream = 0;   // 0: the file's own attribute
    WORD language = 0; // index into the language list object
    std::vector<BYTE> value;
    AsfAttributeHome home = AsfAttributeHome::None;
};

class CAsfAttributeList {
public:
    // The first attribute of that name on that stream (any language); NULL when none.
    const ASF_ATTRIBUTE* Find(std::u16string_view name, WORD stream) const;
    // Replaces every attribute of that name, stream and language by this one (placed anew when
    // the header is written), or appends it.
    void Set(ASF_ATTRIBUTE attribute);
    // Removes every attribute of that name and stream; true when one was there.
    bool Remove(std::u16string_view name, WORD stream);
    // Appends as read from a file (the header reader's use).
    void Append(ASF_ATTRIBUTE attribute) { m_items.push_back(std::move(attribute)); }

    const std::vector<ASF_ATTRIBUTE>& GetItems() const { return m_items; }
    void Clear() { m_items.clear(); }

    // A string attribute's stored bytes: UTF-16LE units and a 0 terminator.
    static std::vector<BYTE> StringValue(std::u16string_view text);
    // The text of stored string bytes: up to the first 0 unit (an odd last byte is ignored).
    static std::u16string StringText(const std::vector<BYTE>& value);
    static ASF_ATTRIBUTE MakeString(std::u16string_view name, std::u16string_view text, WORD stream = 0);
    // A DWORD, QWORD, WORD or BOOL value (its stored width), little-endian.
    static ASF_ATTRIBUTE MakeInteger(std::u16string_view name, AsfDataType type, ULONGLONG value, WORD stream = 0);
    static ASF_ATTRIBUTE MakeQword(std::u16string_view name, ULONGLONG value, WORD stream = 0);
    static ASF_ATTRIBUTE MakeDword(std::u16string_view name, DWORD value, WORD stream = 0);
    static ASF_ATTRIBUTE MakeBinary(std::u16string_view name, const BYTE* data, size_t size, WORD stream = 0);

private:
    std::vector<ASF_ATTRIBUTE> m_items;
};
