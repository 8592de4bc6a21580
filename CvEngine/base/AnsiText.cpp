/*
 * Turns byte text into UTF-16 and back, choosing the decoding once for the whole input: a single
 * invalid sequence sends every byte through the Windows-1252 table, including bytes that would
 * have formed good UTF-8.
 */
#include "AnsiText.h"

#include "Utf.h"

namespace {

// Windows-1252 0x80..0x9F; the rest of the code page equals ISO-8859-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

char16_t CvAnsiByteToWide(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kCp1252High[byte - 0x80];
    return char16_t(byte);
}

std::u16string CvAnsiToWide(std::string_view text)
{
    // Pure ASCII is valid UTF-8 as well, so it takes this path.
    if (IsValidUtf8(text))
        return Utf8ToUtf16(text);
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out += CvAnsiByteToWide(static_cast<unsigned char>(c));
    return out;
}

std::u16string CvAnsiToWide(const char* text, size_t length)
{
    if (text == nullptr)
        return {};
    return CvAnsiToWide(std::string_view(text, length));
}

std::string CvWideToAnsi(std::u16string_view text)
{
    return Utf16ToUtf8(text);
}

size_t CvUtf8PrefixLength(std::string_view utf8, size_t maxBytes)
{
    // This also keeps the read of utf8[cut] below inside the text.
    if (maxBytes >= utf8.size())
        return utf8.size();
    // Cutting before a continuation byte would split its sequence: back up to a lead byte.
    size_t cut = maxBytes;
    // For the bytes C3 A9 and maxBytes 1, utf8[1] is a continuation byte, so cut drops to 0.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}
