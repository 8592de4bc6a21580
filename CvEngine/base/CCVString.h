// The system's string: UTF-16 text (WCHAR = char16_t, lengths and indexes in code units),
// reference counted through CCVBase when it lives on the heap, usually held by value.
// The character buffer is never NULL (an empty string is a zero-length buffer with its
// terminator). AssignString shares the buffer copy-on-write; the copy constructor copies.
//
// "ANSI" text is read as UTF-8 when the bytes are valid UTF-8 and as Windows-1252 otherwise;
// ANSI output is UTF-8.
//
// String resources: the program registers string tables (AddResourceInstance); the first
// table registered is the program's own module (LoadString, FormatResource).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "CCVBase.h"
#include "CvExceptions.h"
#include "Guid.h"

// One entry of a string table; a table is an array of entries in any order.
struct CVSTRINGTABLE_ENTRY {
    UINT id;
    const WCHAR* text;
};

// A module's string table, standing in for a module handle that holds string resources.
struct CVSTRINGTABLE {
    const CVSTRINGTABLE_ENTRY* entries;
    size_t count;
};
using HINSTANCE = const CVSTRINGTABLE*;

// Names a string resource where the original design passed an id cast to a text pointer.
struct CCVResourceId {
    UINT id;
};

class CCVString : public CCVBase {
public:
    CCVString();
    // NULL gives an empty string.
    CCVString(const WCHAR* text);
    // The text of that string resource from the registered tables; "" when none has it.
    explicit CCVString(CCVResourceId id);
    explicit CCVString(WCHAR ch);
    CCVString(const CCVString& other);
    CCVString(CCVString&& other) noexcept;
    // ANSI text of at most maxLength bytes, stopping early at a 0 byte (a negative maxLength
    // reads up to the 0 byte). NULL gives an empty string.
    CCVString(const char* ansi, int maxLength);
    explicit CCVString(std::u16string_view text);
    ~CCVString() override;

    CCVString& operator=(const CCVString& other) { return AssignString(other); }
    CCVString& operator=(CCVString&& other) noexcept;
    CCVString& operator=(const WCHAR* text) { return Assign(text); }

    // Releases the characters (the string is empty afterwards).
    void Destroy();

    static CCVString FromLong(int value);

    CCVString& Assign(const WCHAR* text);
    CCVString& AssignChar(WCHAR ch);
    CCVString& AssignString(const CCVString& source);
    CCVString& AssignAnsi(const char* text, int maxLength);

    static void AddResourceInstance(HINSTANCE module);
    // Forgets every registered table (for tests).
    static void ClearResourceInstances();
    // Replaces the text with resource id of the program's own table; FALSE (text unchanged)
    // when it has no such id.
    BOOL LoadString(UINT id);
    BOOL LoadFromModule(HINSTANCE module, UINT id);

    const void* GetPayload() const override { return GetText(); }

    const WCHAR* GetText() const;
    int GetLength() const;
    BOOL IsEmpty() const { return GetLength() == 0; }
    void Empty();
    // index == length gives 0; outside [0, length] throws CCVHResultException(E_INVALIDARG).
    WCHAR GetAt(int index) const;
    std::u16string_view View() const { return {GetText(), size_t(GetLength())}; }

    // UTF-8, truncated to fit with the terminating 0 (never inside a multi-byte sequence);
    // returns 0. A size of 0 writes nothing; a NULL buffer with a size throws
    // CCVHResultException(E_INVALIDARG).
    int ToAnsi(char* buffer, size_t bufferSize) const;
    std::string ToUtf8() const;
    float ToFloat() const;
    LONG ToLong() const;
    GUID ToGuid() const;
    void FormatGuid(const GUID& guid);

    // The compare text must not be NULL (CCVHResultException(E_INVALIDARG)).
    BOOL Equals(const WCHAR* text) const;
    BOOL EqualsString(const CCVString& other) const;
    BOOL Differs(const WCHAR* text) const;
    BOOL DiffersString(const CCVString& other) const;
    int Compare(const CCVString& other) const;
    bool operator==(const CCVString& other) const { return EqualsString(other) != FALSE; }
    bool operator<(const CCVString& other) const { return Compare(other) < 0; }

    int FindText(int start, const WCHAR* text) const;
    int FindChar(int start, WCHAR ch) const;
    int Find(const CCVString& needle, int start) const;
    int ReverseFind(WCHAR ch) const;

    CCVString ConcatText(const WCHAR* text) const;
    CCVString Concat(const CCVString& other) const;
    CCVString ConcatDot() const;
    CCVString Left(int count) const;
    CCVString Right(int count) const;
    CCVString Mid(int start, int count) const;

    void Append(const WCHAR* text);
    void AppendChar(WCHAR ch);
    void AppendString(const CCVString& other);

    // printf-style with the wide meaning of the format texts: %s / %ls a wide string
    // (const WCHAR*), %S / %hs a narrow one (const char*), %c wide char, %d %i %u %x %X %o
    // 32-bit, %ld 32-bit, %lld / %I64d / %I64u / %I64x 64-bit, %f %e %g, %p, %%; flags,
    // widths, precisions and '*' (WideFormat.h has the full list). A formatted 0 character
    // ends the text. A NULL format throws CCVHResultException(E_INVALIDARG).
    void Format(const WCHAR* format, ...);
    void FormatV(const WCHAR* format, va_list args);
    // The format is resource formatId of the program's own table; a missing one formats the
    // empty text (the string becomes empty).
    void FormatResource(UINT formatId, ...);
    void FormatResourceV(UINT formatId, va_list args);

    void TrimRight();
    void MakeUpper();
    void MakeLower();
    int RemoveDoubleQuotes();
    void StripQuotes();
    int RemoveIllegalFileChars();
    int RemoveExtension();

private:
    struct Buffer;
    // Makes the buffer this string's alone before a change.
    void MakeUnique();

    std::shared_ptr<Buffer> m_buffer;
};

namespace Tests {
void TestCCVString();
}
