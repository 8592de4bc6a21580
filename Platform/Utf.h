// UTF-16 <-> UTF-8 conversion at the operating-system boundary (paths, environment).
#pragma once

#include <string>
#include <string_view>

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// TRUE when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view s);
