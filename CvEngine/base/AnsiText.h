// "ANSI" text: the byte text of plain text files (playlists, delimited library files).
// Bytes are read as UTF-8 when they form valid UTF-8 and as Windows-1252 otherwise, so files
// written by this system (UTF-8) and by older Windows programs (code page 1252) both read
// correctly. Text is always written as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Decodes exactly `length` bytes (embedded 0 bytes included; the caller decides where the
// text ends). NULL gives an empty string.
std::u16string CvAnsiToWide(const char* text, size_t length);
std::u16string CvAnsiToWide(std::string_view text);

// The Windows-1252 character of one byte (0x81, 0x8D, 0x8F, 0x90 and 0x9D, which the code
// page leaves undefined, map to the C1 control of the same value, as Windows maps them).
char16_t CvAnsiByteToWide(unsigned char byte);

// UTF-8 of the text; unpaired surrogates become U+FFFD.
std::string CvWideToAnsi(std::u16string_view text);

// The largest prefix length <= maxBytes of UTF-8 text that does not end inside a
// multi-byte sequence.
size_t CvUtf8PrefixLength(std::string_view utf8, size_t maxBytes);
