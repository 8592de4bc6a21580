/*
 * Checks that UTF-16 and UTF-8 convert back and forth without loss and that malformed input
 * decodes to U+FFFD.
 */
#include <gtest/gtest.h>

#include "Utf.h"

TEST(Utf, RoundTripOutsideBasicPlane)
{
    std::u16string s = u"Caf\u00E9 \U0001F3B5 mix";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
    // In UTF-16 this character is the surrogate pair D83C DFB5; it must become one four-byte
    // sequence, not two of three.
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F3B5"), "\xF0\x9F\x8E\xB5");
}

TEST(Utf, MalformedInputBecomesReplacementCharacter)
{
    struct Case {
        std::string bytes;
        bool valid;
        std::u16string decoded;
    } cases[] = {
        {"abc", true, u"abc"},
        {"\xE9t\xE9", false, u"\uFFFDt\uFFFD"},          // Windows-1252 bytes
        {"\xC0\xAF", false, u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", false, u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xE2\x82", false, u"\uFFFD\uFFFD"},            // truncated
    };
    // Each rejected byte gives its own U+FFFD, so the cut-off E2 82 decodes to two.
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(Utf8ToUtf16(c.bytes), c.decoded) << c.bytes;
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
