/*
 * Checks CCVString together with the wide formatter and the byte/UTF-16 conversions, using
 * GoogleTest. The larger tests are tables: a row holds an input or an already computed result
 * beside the expected value, and a loop compares them and names the failing row. Texts are usually
 * compared as bytes, after going through one conversion helper. The string tables that resource
 * loading searches are static state shared by the whole process, so tests that depend on them
 * clear and register tables themselves. The later tests compare character addresses and fill guard
 * bytes, to pin down when storage is shared, moved or written.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AnsiText.h"
#include "CCVString.h"
#include "WideFormat.h"

namespace {

// Turns UTF-16 into a byte string that can be compared with ordinary literals and printed readably
// on failure. The expected bytes in these tests are UTF-8, so é appears as C3 A9.
std::string U8(std::u16string_view s)
{
    return CvWideToAnsi(s);
}

// Registers a string table for one test and forgets every table afterwards.
class StringTableTest : public ::testing::Test {
protected:
    // The ids are deliberately not in ascending order (2074, 100, 7), so a lookup that relied on
    // ascending ids, such as a binary search, would miss entries.
    static constexpr CVSTRINGTABLE_ENTRY kProgramEntries[] = {
        {2074, u"Beat matched"},
        {100, u"Track %d of %s"},
        {7, u"program seven"},
    };
    // Id 7 exists in both tables with different texts, which shows which table answered. Id 8
    // exists only here, which shows whether this table was searched at all.
    static constexpr CVSTRINGTABLE_ENTRY kSecondEntries[] = {
        {7, u"second seven"},
        {8, u"only in second"},
    };
    // Registration takes the address of these objects. Static storage keeps the tables and their
    // entries alive for as long as they can be registered.
    static constexpr CVSTRINGTABLE kProgram = {kProgramEntries, std::size(kProgramEntries)};
    static constexpr CVSTRINGTABLE kSecond = {kSecondEntries, std::size(kSecondEntries)};

    // Clears before adding, because a table left registered earlier would come ahead of these. The
    // order of the two adds matters as well: the table added first is the one LoadString reads.
    void SetUp() override
    {
        CCVString::ClearResourceInstances();
        CCVString::AddResourceInstance(&kProgram);
        CCVString::AddResourceInstance(&kSecond);
    }
    void TearDown() override { CCVString::ClearResourceInstances(); }
};

TEST_F(StringTableTest, ResourceIdsLoadFromTheRegisteredTables)
{
    EXPECT_EQ(U8(CCVString(CCVResourceId{2074}).View()), "Beat matched");
    // An id found in no table gives an empty string, not an exception.
    EXPECT_EQ(CCVString(CCVResourceId{9999}).GetLength(), 0);
    // Every table is searched, the program's own first.
    EXPECT_EQ(U8(CCVString(CCVResourceId{7}).View()), "program seven");
    EXPECT_EQ(U8(CCVString(CCVResourceId{8}).View()), "only in second");
}

TEST_F(StringTableTest, LoadStringReadsOnlyTheProgramTable)
{
    // Starts with known text, so that a failed load can be seen to leave the string as it was.
    CCVString s(u"kept");
    // The resource constructor finds id 8 in the second table, but LoadString does not look beyond
    // the first.
    EXPECT_FALSE(s.LoadString(8));
    EXPECT_EQ(U8(s.View()), "kept");
    EXPECT_TRUE(s.LoadString(7));
    EXPECT_EQ(U8(s.View()), "program seven");

    // The table is named by the caller here, so id 7 gives the second table's text although the
    // program's table also has that id.
    EXPECT_TRUE(s.LoadFromModule(&kSecond, 7));
    EXPECT_EQ(U8(s.View()), "second seven");
    // A null table and a missing id both return false and keep the previous text. Id 2074 is
    // registered in the program's table, so the second failure also shows that there is no
    // fallback to other tables.
    EXPECT_FALSE(s.LoadFromModule(nullptr, 7));
    EXPECT_FALSE(s.LoadFromModule(&kSecond, 2074));
    EXPECT_EQ(U8(s.View()), "second seven");
}

TEST_F(StringTableTest, FormatResourceFormatsTheLoadedText)
{
    CCVString s(u"old");
    // The loaded text "Track %d of %s" acts as the format, so the arguments must match the
    // conversions stored in the table: an int, then wide text.
    s.FormatResource(100, 3, u"Intro");
    EXPECT_EQ(U8(s.View()), "Track 3 of Intro");
    // Unlike LoadString, a missing id empties the string, and the old text is lost.
    s.FormatResource(4242);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(StringTables, NothingRegisteredGivesEmptyText)
{
    // This test does not use the fixture, so it has to empty the shared table list itself.
    CCVString::ClearResourceInstances();
    CCVString s(u"x");
    EXPECT_FALSE(s.LoadString(2074));
    EXPECT_EQ(CCVString(CCVResourceId{2074}).GetLength(), 0);
}

// ---- operations that give a new text ----

struct TextCase {
    const char* name;
    const char16_t* input;
    // Works on the string in place. Methods that return a new string are assigned back to it, so
    // that both kinds fit the same loop. Some operations also check the method's return value.
    std::function<void(CCVString&)> op;
    const char16_t* expected;
};

// For Mid, a count of 0 means "to the end": Mid(2, 0) of "abcdef" is "cdef". A negative start is
// moved to 0 without shortening the count, so Mid(-3, 2) is "ab", while a negative count gives
// empty text. RemoveExtension returns 0 when it cut something and -1 when the last path component
// has no dot; both slash kinds end a component. RemoveDoubleQuotes returns how many quotes it took
// out, but RemoveIllegalFileChars returns 0 even after removing characters.
TEST(CCVStringOps, TextResults)
{
    // Passing a string's own text back to Append or Assign must work although the source lies in
    // the buffer being replaced. Case changes map one code unit to one code unit, so ß stays as it
    // is in upper case. They do not always reverse: final sigma (U+03C2) goes up to U+03A3, which
    // comes down as U+03C3. Surrogates pass through unchanged, paired or alone.
    const std::vector<TextCase> cases = {
        {"Mid(2,0) runs to the end", u"abcdef", [](CCVString& s) { s = s.Mid(2, 0); }, u"cdef"},
        {"Mid clipped", u"abcdef", [](CCVString& s) { s = s.Mid(4, 10); }, u"ef"},
        {"Mid negative start", u"abcdef", [](CCVString& s) { s = s.Mid(-3, 2); }, u"ab"},
        {"Mid negative count", u"abcdef", [](CCVString& s) { s = s.Mid(1, -1); }, u""},
        {"Mid past the end", u"abcdef", [](CCVString& s) { s = s.Mid(6, 1); }, u""},
        {"Left(-1)", u"abcdef", [](CCVString& s) { s = s.Left(-1); }, u""},
        {"Left(2)", u"abcdef", [](CCVString& s) { s = s.Left(2); }, u"ab"},
        {"Left beyond", u"abcdef", [](CCVString& s) { s = s.Left(99); }, u"abcdef"},
        {"Right(2)", u"abcdef", [](CCVString& s) { s = s.Right(2); }, u"ef"},
        {"Right(-1)", u"abcdef", [](CCVString& s) { s = s.Right(-1); }, u""},
        {"Right beyond", u"abcdef", [](CCVString& s) { s = s.Right(6); }, u"abcdef"},
        {"TrimRight stops at the tab", u"a b \t ", [](CCVString& s) { s.TrimRight(); }, u"a b \t"},
        {"TrimRight all spaces", u"   ", [](CCVString& s) { s.TrimRight(); }, u""},
        {"StripQuotes one quote", u"\"", [](CCVString& s) { s.StripQuotes(); }, u"\""},
        {"StripQuotes two quotes", u"\"\"", [](CCVString& s) { s.StripQuotes(); }, u""},
        {"StripQuotes quoted", u"\"a,b\"", [](CCVString& s) { s.StripQuotes(); }, u"a,b"},
        {"StripQuotes one side", u"\"ab", [](CCVString& s) { s.StripQuotes(); }, u"\"ab"},
        {"RemoveExtension folder dot", u"/music/v1.2/track", [](CCVString& s) { EXPECT_EQ(s.RemoveExtension(), -1); },
         u"/music/v1.2/track"},
        {"RemoveExtension folder dot backslash", u"C:\\v1.2\\track",
         [](CCVString& s) { EXPECT_EQ(s.RemoveExtension(), -1); }, u"C:\\v1.2\\track"},
        {"RemoveExtension final dot", u"/music/track.", [](CCVString& s) { EXPECT_EQ(s.RemoveExtension(), 0); },
         u"/music/track"},
        {"RemoveExtension last dot only", u"a.b/mix.v2.mp3", [](CCVString& s) { EXPECT_EQ(s.RemoveExtension(), 0); },
         u"a.b/mix.v2"},
        {"RemoveExtension no dot", u"track", [](CCVString& s) { EXPECT_EQ(s.RemoveExtension(), -1); }, u"track"},
        {"RemoveDoubleQuotes", u"\"a\"b\"", [](CCVString& s) { EXPECT_EQ(s.RemoveDoubleQuotes(), 3); }, u"ab"},
        {"RemoveDoubleQuotes none", u"ab", [](CCVString& s) { EXPECT_EQ(s.RemoveDoubleQuotes(), 0); }, u"ab"},
        {"RemoveIllegalFileChars", u"AC/DC: \"Live\" [1991] <50%> $a^b*c?d'e|f\\g",
         [](CCVString& s) { EXPECT_EQ(s.RemoveIllegalFileChars(), 0); }, u"ACDC Live 1991 50 abcdefg"},
        {"ConcatDot", u"track", [](CCVString& s) { s = s.ConcatDot(); }, u"track."},
        {"ConcatText", u"ab", [](CCVString& s) { s = s.ConcatText(u"cd"); }, u"abcd"},
        {"ConcatText NULL", u"ab", [](CCVString& s) { s = s.ConcatText(nullptr); }, u"ab"},
        {"Concat", u"ab", [](CCVString& s) { s = s.Concat(CCVString(u"cd")); }, u"abcd"},
        {"Append NULL", u"ab", [](CCVString& s) { s.Append(nullptr); }, u"ab"},
        {"Append own text", u"ab", [](CCVString& s) { s.Append(s.GetText()); }, u"abab"},
        {"AppendChar", u"ab", [](CCVString& s) { s.AppendChar(u'\t'); }, u"ab\t"},
        {"AppendString to empty", u"", [](CCVString& s) { s.AppendString(CCVString(u"x")); }, u"x"},
        {"Assign own text", u"abc", [](CCVString& s) { s.Assign(s.GetText() + 1); }, u"bc"},
        {"Assign NULL", u"abc", [](CCVString& s) { s.Assign(nullptr); }, u""},
        {"AssignChar", u"abc", [](CCVString& s) { s.AssignChar(u'\t'); }, u"\t"},
        {"Empty", u"abc", [](CCVString& s) { s.Empty(); }, u""},
        {"Destroy", u"abc", [](CCVString& s) { s.Destroy(); }, u""},
        {"FromLong", u"", [](CCVString& s) { s = CCVString::FromLong(INT_MIN); }, u"-2147483648"},
        {"MakeUpper Latin", u"abc \u00E9\u00FF\u00DF\u0101\u0131\u017E\u00B5",
         [](CCVString& s) { s.MakeUpper(); }, u"ABC \u00C9\u0178\u00DF\u0100I\u017D\u039C"},
        {"MakeLower Latin", u"ABC \u00C9\u0178\u0100\u0130\u017D", [](CCVString& s) { s.MakeLower(); },
         u"abc \u00E9\u00FF\u0101i\u017E"},
        {"MakeUpper Greek", u"\u03B1\u03C2\u03C9\u03AC\u03CE", [](CCVString& s) { s.MakeUpper(); },
         u"\u0391\u03A3\u03A9\u0386\u038F"},
        {"MakeLower Greek", u"\u0391\u03A3\u03A9\u0386\u038F", [](CCVString& s) { s.MakeLower(); },
         u"\u03B1\u03C3\u03C9\u03AC\u03CE"},
        {"MakeUpper Cyrillic", u"\u0430\u044F\u0451\u045F\u0491", [](CCVString& s) { s.MakeUpper(); },
         u"\u0410\u042F\u0401\u040F\u0490"},
        {"MakeLower Cyrillic", u"\u0410\u042F\u0401\u040F\u0490", [](CCVString& s) { s.MakeLower(); },
         u"\u0430\u044F\u0451\u045F\u0491"},
        {"MakeUpper beyond the fixed blocks", u"\u1F00\u0561\uFF41", [](CCVString& s) { s.MakeUpper(); },
         u"\u1F08\u0531\uFF21"},
        {"MakeLower beyond the fixed blocks", u"\u1F08\u0531\uFF21", [](CCVString& s) { s.MakeLower(); },
         u"\u1F00\u0561\uFF41"},
        {"MakeUpper keeps surrogates", u"a\U0001F3B5b\xD800", [](CCVString& s) { s.MakeUpper(); },
         u"A\U0001F3B5B\xD800"},
    };
    for (const TextCase& c : cases) {
        CCVString s(c.input);
        c.op(s);
        EXPECT_EQ(U8(s.View()), U8(c.expected)) << c.name;
        // The stored length must match the position of the first zero unit. This catches an
        // operation that gets the characters right but leaves the length or the terminator wrong.
        EXPECT_EQ(size_t(s.GetLength()), std::char_traits<char16_t>::length(s.GetText())) << c.name;
    }
}

struct IndexCase {
    const char* name;
    // Filled in while the table is being built, before the loop runs. Positions, comparison
    // results, BOOLs and characters all fit in an int, so one row type serves them all.
    int actual;
    int expected;
};

TEST(CCVStringOps, SearchAndCompare)
{
    // The repeated pattern makes the start position and the direction matter: 'a' is at 0 and 3,
    // "bc" at 1 and 4.
    const CCVString s(u"abcabc");
    // FindChar and FindText take the start position first, while Find takes it last. A start
    // beyond the length fails even for an empty needle, and a null needle gives -1. Compare is
    // expected to return exactly -1, 0 or 1: "abcabc" against "abb" differs at index 2, where c is
    // above b, so the result is 1.
    const std::vector<IndexCase> cases = {
        {"FindChar start == length", s.FindChar(6, u'a'), -1},
        {"FindChar negative start", s.FindChar(-1, u'a'), -1},
        {"FindChar from 1", s.FindChar(1, u'a'), 3},
        {"FindChar missing", s.FindChar(0, u'z'), -1},
        {"FindText from 0", s.FindText(0, u"bc"), 1},
        {"FindText from 2", s.FindText(2, u"bc"), 4},
        {"FindText at length", s.FindText(6, u"bc"), -1},
        {"FindText beyond length", s.FindText(7, u""), -1},
        {"FindText negative start", s.FindText(-1, u"a"), -1},
        {"FindText NULL", s.FindText(0, nullptr), -1},
        {"Find needle", s.Find(CCVString(u"ca"), 0), 2},
        {"ReverseFind", s.ReverseFind(u'a'), 3},
        {"ReverseFind missing", s.ReverseFind(u'z'), -1},
        {"Compare equal", s.Compare(CCVString(u"abcabc")), 0},
        {"Compare prefix sorts first", CCVString(u"abc").Compare(s), -1},
        {"Compare greater", s.Compare(CCVString(u"abb")), 1},
        // Code-unit order: a surrogate (0xD83C) sorts below U+FFFD.
        {"Compare by code unit", CCVString(u"\U0001F3B5").Compare(CCVString(u"\uFFFD")), -1},
        {"Compare is case-sensitive", CCVString(u"B").Compare(CCVString(u"a")), -1},
        {"Equals", s.Equals(u"abcabc"), TRUE},
        {"Equals differs", s.Equals(u"abcab"), FALSE},
        {"Differs", s.Differs(u"x"), TRUE},
        {"EqualsString", s.EqualsString(CCVString(u"abcabc")), TRUE},
        {"DiffersString", s.DiffersString(CCVString(u"ABCABC")), TRUE},
        {"GetAt", s.GetAt(2), u'c'},
        {"GetAt length gives 0", s.GetAt(6), 0},
    };
    for (const IndexCase& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(CCVStringOps, CallerErrorsThrowInvalidArg)
{
    const CCVString s(u"abc");
    // Runs one call and passes only if it throws CCVHResultException carrying E_INVALIDARG.
    // Returning normally is recorded as a failure, and any other exception type is not caught
    // here.
    auto expectInvalidArg = [](const std::function<void()>& f, const char* what) {
        try {
            f();
            ADD_FAILURE() << what << " did not throw";
        } catch (const CCVHResultException& e) {
            EXPECT_EQ(e.GetResult(), E_INVALIDARG) << what;
        }
    };
    expectInvalidArg([&] { (void)s.GetAt(-1); }, "GetAt(-1)");
    // For "abc", index 3 is still allowed and reads the terminating zero, so 4 is the first index
    // that is rejected.
    expectInvalidArg([&] { (void)s.GetAt(4); }, "GetAt(length + 1)");
    expectInvalidArg([&] { (void)s.Equals(nullptr); }, "Equals(NULL)");
    expectInvalidArg([&] { (void)s.Differs(nullptr); }, "Differs(NULL)");
    expectInvalidArg([&] { CCVString t; t.Format(nullptr); }, "Format(NULL)");
    // A null buffer is an error when the size says there is room in it. Compare the truncation
    // test, where a size of 0 is accepted and nothing is written.
    expectInvalidArg([&] { char* none = nullptr; (void)s.ToAnsi(none, 4); }, "ToAnsi(NULL, 4)");
}

// ---- numbers and GUIDs ----

TEST(CCVStringNumbers, ToLongFollowsAtol)
{
    // Reading skips leading white space, takes at most one sign and stops at the first non-digit,
    // so "--8" and "- 5" give 0 and "12.9" gives 12. Values outside 32 bits stop at the nearest
    // limit instead of wrapping: 2147483648 becomes INT32_MAX. A no-break space (U+00A0) does not
    // count as white space.
    const struct {
        const char16_t* text;
        LONG expected;
    } cases[] = {
        {u"", 0},          {u"42", 42},          {u" \t\n-17x", -17},     {u"+8", 8},
        {u"--8", 0},       {u"abc", 0},          {u"12.9", 12},           {u"- 5", 0},
        {u"2147483647", INT32_MAX}, {u"2147483648", INT32_MAX}, {u"-2147483648", INT32_MIN},
        {u"-99999999999999999999", INT32_MIN}, {u"\u00A012", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCVString(c.text).ToLong(), c.expected) << U8(c.text);
}

TEST(CCVStringNumbers, ToFloatFollowsAtofWithADotAlways)
{
    // The longest valid number at the start counts: "  -12.5e1xyz" is -12.5 times 10, and reading
    // stops at x. An exponent without digits is ignored, so "1e" is 1. The comma in "1,5" ends the
    // number whatever the locale, and hexadecimal is accepted, so "0x1A" is 26.
    const struct {
        const char16_t* text;
        float expected;
    } cases[] = {
        {u"", 0.0f},         {u"128.5", 128.5f},     {u"  -12.5e1xyz", -125.0f}, {u"1,5", 1.0f},
        {u".25", 0.25f},     {u"3.", 3.0f},          {u"1e", 1.0f},              {u"+2.5", 2.5f},
        {u"0x1A", 26.0f},    {u"0x", 0.0f},          {u"x1", 0.0f},              {u"1e-400", 0.0f},
        {u"- 1", 0.0f},      {u"-+1", 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(CCVString(c.text).ToFloat(), c.expected) << U8(c.text);
    // 1e400 is too large even for a double. The next value, 1e39, fits a double but exceeds the
    // float limit of about 3.4e38, so it covers overflow in the step down to float.
    EXPECT_TRUE(std::isinf(CCVString(u"1e400").ToFloat()));
    EXPECT_TRUE(std::isinf(CCVString(u"1e39").ToFloat()));
    EXPECT_LT(CCVString(u"-inf").ToFloat(), 0.0f);
    // NaN compares unequal to everything, itself included, so it cannot be a row in the table
    // above.
    EXPECT_TRUE(std::isnan(CCVString(u"nan").ToFloat()));
}

TEST(CCVStringNumbers, GuidsReadAndWrite)
{
    // The first three fields are written as numbers, the last eight as bytes in order. A8 and 3A
    // form the fourth group of the text and the other six bytes form the fifth.
    const GUID expected = {0x16E785F8, 0x6450, 0x4460, {0xA8, 0x3A, 0x24, 0x39, 0x55, 0xD2, 0x27, 0x86}};
    // Dashes, spaces or no separators are all accepted, in either letter case. Braces, a missing
    // digit or a non-hexadecimal letter give GUID_NULL and no exception.
    const struct {
        const char16_t* text;
        GUID guid;
    } cases[] = {
        {u"16E785F8-6450-4460-A83A-243955D22786", expected},
        {u"16E785F864504460A83A243955D22786", expected},
        {u"16e785f8 6450 4460 a83a 243955d22786", expected},
        {u"{16E785F8-6450-4460-A83A-243955D22786}", GUID_NULL},
        {u"16E785F8-6450-4460-A83A-243955D2278", GUID_NULL},
        {u"16E785F8-6450-4460-A83A-243955D2278G", GUID_NULL},
        {u"", GUID_NULL},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(CCVString(c.text).ToGuid() == c.guid) << U8(c.text);

    CCVString s;
    s.FormatGuid(expected);
    EXPECT_EQ(U8(s.View()), "16E785F8-6450-4460-A83A-243955D22786");
    // Small values check that the groups keep their leading zeros: 0x0A must come out as 0000000A
    // and the byte 1 as 01. Without the padding the text could not be read back.
    const GUID odd = {0x0000000A, 0x00B0, 0xC000, {0, 1, 2, 3, 0xFD, 0xFE, 0xFF, 0x10}};
    s.FormatGuid(odd);
    EXPECT_EQ(U8(s.View()), "0000000A-00B0-C000-0001-0203FDFEFF10");
    EXPECT_TRUE(s.ToGuid() == odd);
}

// ---- formatter ----

struct FormatCase {
    const char* name;
    std::u16string actual;
    const char16_t* expected;
};

// %s and %c take wide text and %S and %C narrow text, with h and l overriding that choice, and %ld
// reads 32 bits, as in Microsoft's wide printf. Narrow text is read as UTF-8 if valid and
// otherwise as Windows-1252. An unknown or ill-sized conversion is copied out literally and must
// not consume an argument: in "%y %5k %d" the 9 still belongs to %d.
TEST(WideFormat, Conversions)
{
    const char16_t title[] = u"Caf\u00E9";
    // Typed variables, so that %S receives a null narrow pointer and %s a null wide one. Both
    // print "(null)".
    const char* nullNarrow = nullptr;
    const char16_t* nullWide = nullptr;
    // With "%06.3d" and 7, the precision gives 007 and cancels the zero flag, so spaces fill the
    // width of 6. A star width of -4 means left-aligned in 4 columns, and a negative star
    // precision counts as none given. String precision counts UTF-16 units for %s and bytes for
    // %S, and a character that would be cut is left out: one unit cannot hold a surrogate pair, so
    // "%.1s" prints nothing for it. 2.25 with one decimal gives 2.2, because an exact tie rounds
    // to the even digit.
    const std::vector<FormatCase> cases = {
        {"plain text", CvFormatWide(u"no conversions"), u"no conversions"},
        {"%d", CvFormatWide(u"%d", 42), u"42"},
        {"%d 32-bit negative", CvFormatWide(u"%d", -2147483647 - 1), u"-2147483648"},
        {"%ld is 32-bit", CvFormatWide(u"%ld|%d", -1, 7), u"-1|7"},
        {"%i", CvFormatWide(u"%i", -7), u"-7"},
        {"%u of -1", CvFormatWide(u"%u", -1), u"4294967295"},
        {"%x %X", CvFormatWide(u"%x %X", 0xBEEFu, 0xBEEFu), u"beef BEEF"},
        {"%o", CvFormatWide(u"%o", 8), u"10"},
        {"%#o %#x %#X", CvFormatWide(u"%#o %#x %#X %#x", 8, 255, 255, 0), u"010 0xff 0XFF 0"},
        {"%hd truncates", CvFormatWide(u"%hd", 65535), u"-1"},
        {"%hhu", CvFormatWide(u"%hhu", 257), u"1"},
        {"%I64d INT64_MIN", CvFormatWide(u"%I64d", INT64_MIN), u"-9223372036854775808"},
        {"%lld", CvFormatWide(u"%lld", -5LL), u"-5"},
        {"%I64u %llu", CvFormatWide(u"%I64u %llu", UINT64_MAX, 1ULL), u"18446744073709551615 1"},
        {"%I64x %I64X", CvFormatWide(u"%I64x %I64X", 0xABCDEF0123ULL, 0xABCDEF0123ULL), u"abcdef0123 ABCDEF0123"},
        {"%I32d", CvFormatWide(u"%I32d", -3), u"-3"},
        {"%zu", CvFormatWide(u"%zu", size_t(12)), u"12"},
        {"width", CvFormatWide(u"[%5d]", 42), u"[   42]"},
        {"left", CvFormatWide(u"[%-5d]", 42), u"[42   ]"},
        {"zero pad", CvFormatWide(u"[%05d]", -42), u"[-0042]"},
        {"zero pad with prefix", CvFormatWide(u"[%#06x]", 255), u"[0x00ff]"},
        {"precision", CvFormatWide(u"[%.3d]", 7), u"[007]"},
        {"precision beats zero flag", CvFormatWide(u"[%06.3d]", 7), u"[   007]"},
        {"precision 0 of 0", CvFormatWide(u"[%.0d]", 0), u"[]"},
        {"plus and space", CvFormatWide(u"%+d % d %+d", 5, 5, -5), u"+5  5 -5"},
        {"star width", CvFormatWide(u"[%*d]", 4, 1), u"[   1]"},
        {"negative star width", CvFormatWide(u"[%*d]", -4, 1), u"[1   ]"},
        {"star precision", CvFormatWide(u"[%.*d]", 3, 1), u"[001]"},
        {"negative star precision", CvFormatWide(u"[%.*s]", -1, u"abc"), u"[abc]"},
        {"%s wide", CvFormatWide(u"%s", title), u"Caf\u00E9"},
        {"%ls %ws wide", CvFormatWide(u"%ls %ws", u"a", u"b"), u"a b"},
        {"%S narrow", CvFormatWide(u"%S", "Caf\xC3\xA9"), u"Caf\u00E9"},
        {"%hs narrow", CvFormatWide(u"%hs", "abc"), u"abc"},
        {"%S Windows-1252", CvFormatWide(u"%S", "Caf\xE9 \x96 \x80"), u"Caf\u00E9 \u2013 \u20AC"},
        {"%s NULL", CvFormatWide(u"%s", nullWide), u"(null)"},
        {"%S NULL", CvFormatWide(u"%S", nullNarrow), u"(null)"},
        {"%s width precision", CvFormatWide(u"[%-6.2s]", u"abcdef"), u"[ab    ]"},
        {"%.1s keeps surrogate pairs whole", CvFormatWide(u"[%.1s]", u"\U0001F3B5"), u"[]"},
        {"%.2S does not read past its precision", CvFormatWide(u"[%.2S]", "ab\xFF"), u"[ab]"},
        {"%.2S leaves out a cut UTF-8 character", CvFormatWide(u"[%.2S]", "a\xC3\xA9"), u"[a]"},
        {"%c wide", CvFormatWide(u"%c%c", int(u'\u0416'), int(u'x')), u"\u0416x"},
        {"%C narrow", CvFormatWide(u"%C%hc", 0x96, 'a'), u"\u2013a"},
        {"%lc wide", CvFormatWide(u"%lC", 0x416), u"\u0416"},
        {"%c width", CvFormatWide(u"[%3c]", int(u'z')), u"[  z]"},
        {"%f", CvFormatWide(u"%f", 1.5), u"1.500000"},
        {"%.2f width", CvFormatWide(u"[%8.2f]", -3.14159), u"[   -3.14]"},
        {"%F", CvFormatWide(u"%F", 2.0), u"2.000000"},
        {"%e %E", CvFormatWide(u"%.2e %.2E", 12345.0, 0.00012), u"1.23e+04 1.20E-04"},
        {"%g %G", CvFormatWide(u"%g %G", 0.0001, 1e20), u"0.0001 1E+20"},
        {"%a", CvFormatWide(u"%a", 1.0), u"0x1p+0"},
        {"%lf %Lf take a double", CvFormatWide(u"%lf %Lf", 0.5, 0.25), u"0.500000 0.250000"},
        {"%+08.3f", CvFormatWide(u"%+08.3f", 3.0), u"+003.000"},
        {"%*.*f", CvFormatWide(u"[%*.*f]", 6, 1, 2.25), u"[   2.2]"},
        {"%p", CvFormatWide(u"%p", reinterpret_cast<void*>(uintptr_t(0xBEEF))), u"000000000000BEEF"},
        {"%%", CvFormatWide(u"100%% %d", 1), u"100% 1"},
        {"%n is literal", CvFormatWide(u"a%nb%d", 3), u"a%nb3"},
        {"unknown is literal", CvFormatWide(u"%y %5k %d", 9), u"%y %5k 9"},
        {"ill-sized is literal", CvFormatWide(u"%Ld %wd %hp %d", 2), u"%Ld %wd %hp 2"},
        {"percent at the end", CvFormatWide(u"50%"), u"50%"},
        {"incomplete spec at the end", CvFormatWide(u"x%-5.3l"), u"x%-5.3l"},
        {"%I6 is pointer size then literal 6", CvFormatWide(u"%I6"), u"%I6"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(U8(c.actual), U8(c.expected)) << c.name;
    // 99999999999 does not fit in 32 bits, so the limit has to hold while the digits are being
    // read, not only on the finished number.
    EXPECT_EQ(CvFormatWide(u"%99999999999d", 1).size(), size_t(kCvFormatMaxField)) << "huge width is clamped";
    EXPECT_EQ(CvFormatWide(u"%.99999999999d", 1).size(), size_t(kCvFormatMaxField)) << "huge precision is clamped";
}

TEST(WideFormat, OutputGrowsWithoutLimit)
{
    const std::u16string big(100000, u'q');
    EXPECT_EQ(CvFormatWide(u"<%s>", big.c_str()).size(), big.size() + 2);
    // 1e300 has 301 digits before the decimal point. With the point and 300 decimals that makes
    // 602 characters, far more than a small fixed number buffer would hold.
    EXPECT_EQ(CvFormatWide(u"%.300f", 1e300).size(), 301u + 1 + 300);
}

TEST(WideFormat, CountsIntOnlyArguments)
{
    // The answer is true only if everything the format reads is int-sized and the number of
    // arguments is at most maxArgs. The long row has 11 conversions, so it passes with 11 and
    // fails with 10. Stars count too: "%*.*d" reads width, precision and value, which makes 3.
    // Literal conversions count as none, while pointer, floating-point and 64-bit ones give false
    // however large the limit is.
    const struct {
        const char16_t* format;
        int maxArgs;
        bool expected;
    } cases[] = {
        {u"plain", 0, true},
        {u"%d %i %u %x %X %o %c %C %hd %ld %I32d", 11, true},
        {u"%d %i %u %x %X %o %c %C %hd %ld %I32d", 10, false},
        {u"%*.*d", 3, true},
        {u"%*.*d", 2, false},
        {u"%% %n %y %Ld", 0, true},
        {u"%s", 16, false},
        {u"%S", 16, false},
        {u"%f", 16, false},
        {u"%p", 16, false},
        {u"%lld", 16, false},
        {u"%I64d", 16, false},
        {u"%zd", 16, false},
        {u"%d%", 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CvFormatUsesOnlyIntArgs(c.format, c.maxArgs), c.expected) << U8(c.format);
    // A null format gives false, so callers get an answer without testing for null first.
    EXPECT_FALSE(CvFormatUsesOnlyIntArgs(nullptr, 16));
}

TEST(WideFormat, FormatEndsTheStringAtAFormattedZero)
{
    CCVString s;
    // %c with 0 puts a zero unit after "ab". Format drops it and the "de" behind it, which keeps
    // the length equal to the position of the terminator.
    s.Format(u"ab%cde", 0);
    EXPECT_EQ(s.GetLength(), 2);
    EXPECT_EQ(U8(s.View()), "ab");
}

// ---- copy on write ----

TEST(CCVStringBuffer, AssignStringSharesUntilOneSideChanges)
{
    CCVString a(u"Deep House");
    CCVString b;
    b.AssignString(a);
    // Compares addresses, not contents: equal pointers mean that both objects use one buffer.
    EXPECT_EQ(a.GetText(), b.GetText()) << "assignment shares the characters";

    // The append must give b a buffer of its own first. Writing into the shared one would change a
    // as well.
    b.Append(u" Mix");
    EXPECT_NE(a.GetText(), b.GetText());
    EXPECT_EQ(U8(a.View()), "Deep House");
    EXPECT_EQ(U8(b.View()), "Deep House Mix");

    // Every in-place change detaches first.
    const std::vector<std::function<void(CCVString&)>> changes = {
        [](CCVString& s) { s.AppendChar(u'!'); },
        [](CCVString& s) { s.AppendString(CCVString(u"!")); },
        [](CCVString& s) { s.MakeUpper(); },
        [](CCVString& s) { s.MakeLower(); },
        [](CCVString& s) { s.TrimRight(); },
        [](CCVString& s) { s.RemoveDoubleQuotes(); },
        [](CCVString& s) { s.RemoveIllegalFileChars(); },
        [](CCVString& s) { s.RemoveExtension(); },
        [](CCVString& s) { s.StripQuotes(); },
        [](CCVString& s) { s.Format(u"%d", 1); },
        [](CCVString& s) { s.Assign(u"other"); },
        [](CCVString& s) { s.Empty(); },
    };
    // Each operation is tried from both sides, first on the assigned copy and then on the source.
    // A detach that worked only for the string that did the sharing would fail in the second half.
    for (size_t i = 0; i < changes.size(); ++i) {
        // The quotes, colon, dot and mixed case give the quote, file-name and case operations
        // something to change. A missing detach would then show up in the other string.
        CCVString original(u"\"Track:One.mp3 \"");
        CCVString copy;
        // Assigned after construction on purpose. The copy constructor gives the new string its
        // own characters, so nothing would be shared and the check would prove nothing.
        copy = original;
        changes[i](copy);
        EXPECT_EQ(U8(original.View()), "\"Track:One.mp3 \"") << "change " << i;
        // A new string is needed for the second half, because the first copy has already been
        // changed.
        CCVString other;
        other = original;
        changes[i](original);
        EXPECT_EQ(U8(other.View()), "\"Track:One.mp3 \"") << "change " << i << " on the source";
    }
}

TEST(CCVStringBuffer, CopyConstructorCopiesAndMoveTakesOver)
{
    CCVString a(u"abc");
    CCVString b(a);
    // Copy construction, unlike AssignString, duplicates the characters: the contents are equal
    // but the addresses differ.
    EXPECT_NE(a.GetText(), b.GetText());
    EXPECT_TRUE(a == b);

    // Saved before the move, since the test should not rely on what a holds afterwards. The same
    // address must then come out of c and, after the move assignment, out of d.
    const WCHAR* chars = a.GetText();
    CCVString c(std::move(a));
    EXPECT_EQ(c.GetText(), chars);
    CCVString d;
    d = std::move(c);
    EXPECT_EQ(d.GetText(), chars);
    EXPECT_EQ(U8(d.View()), "abc");
}

TEST(CCVStringBuffer, EmptyStringsHaveTerminatedText)
{
    CCVString empty;
    ASSERT_NE(empty.GetText(), nullptr);
    EXPECT_EQ(empty.GetText()[0], 0);
    EXPECT_TRUE(empty.IsEmpty());
    // GetPayload and GetText give the same address even when there are no characters.
    EXPECT_EQ(empty.GetPayload(), static_cast<const void*>(empty.GetText()));
    // The casts select which constructor is called. Both the wide and the narrow one treat null as
    // empty text, and the narrow one does so even with a maximum length of 5.
    CCVString fromNull(static_cast<const WCHAR*>(nullptr));
    EXPECT_EQ(fromNull.GetLength(), 0);
    CCVString ansiNull(static_cast<const char*>(nullptr), 5);
    EXPECT_EQ(ansiNull.GetLength(), 0);
}

TEST(CCVStringBuffer, HeapStringIsCounted)
{
    // Must be allocated with new, because the Release that brings the count to 0 deletes the
    // object. The count starts at 1, AddRef makes it 2, and the two Release calls return 1 and
    // then 0. After that, s must not be used.
    auto* s = new CCVString(u"heap");
    EXPECT_EQ(s->GetRefCount(), 1);
    s->AddRef();
    EXPECT_EQ(s->Release(), 1);
    EXPECT_EQ(s->Release(), 0); // deletes; ASan reports a leak otherwise
}

// ---- ANSI text ----

TEST(CCVStringAnsi, TitleOutsideTheBasicPlaneSurvivesRoundTrips)
{
    // U+1F3B5 takes two UTF-16 units but four UTF-8 bytes. Converting the two surrogates
    // separately would break the round trip.
    const CCVString title(u"Night Drive \U0001F3B5 (Extended)");
    EXPECT_EQ(title.ToUtf8(), "Night Drive \xF0\x9F\x8E\xB5 (Extended)");

    char ansi[64];
    EXPECT_EQ(title.ToAnsi(ansi, sizeof ansi), 0);
    CCVString back;
    // The limit is the whole buffer, not the text length. Reading stops at the zero byte, so the
    // uninitialized rest of the array stays out. The -1 used below sets no limit and relies on
    // that zero alone.
    back.AssignAnsi(ansi, int(sizeof ansi));
    EXPECT_TRUE(back == title);
    EXPECT_TRUE(CCVString(ansi, -1) == title);
}

TEST(CCVStringAnsi, Windows1252LineReads)
{
    // E9 followed by a space is not valid UTF-8, so the line is read as Windows-1252, one unit per
    // byte. Byte 96 becomes U+2013, which is E2 80 93 in the expected UTF-8. The limit of 100 is
    // beyond the end, and the zero byte ends the text at 19 units.
    const char* line = "Caf\xE9 del Mar \x96 Live";
    CCVString s(line, 100);
    EXPECT_EQ(U8(s.View()), "Caf\xC3\xA9 del Mar \xE2\x80\x93 Live");
    EXPECT_EQ(s.GetLength(), 19);
}

TEST(CCVStringAnsi, MaxLengthAndZeroByteEndTheText)
{
    EXPECT_EQ(U8(CCVString("abcdef", 3).View()), "abc");
    EXPECT_EQ(U8(CCVString("ab\0cd", 5).View()), "ab");
    CCVString s(u"old");
    // A maximum length of 0 still replaces the old text, leaving the string empty.
    s.AssignAnsi("xyz", 0);
    EXPECT_TRUE(s.IsEmpty());
    // A 2-byte UTF-8 character cut in half is no longer UTF-8: the bytes read as Windows-1252.
    EXPECT_EQ(U8(CCVString("a\xC3\xA9", 2).View()), "a\xC3\x83");
}

TEST(CCVStringAnsi, Windows1252HighHalfIsComplete)
{
    // Indexed by the byte value minus 0x80. Bytes 81, 8D, 8F, 90 and 9D are expected to map to the
    // code units of the same value, not to a replacement character.
    const char16_t expected[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (int b = 0x80; b <= 0x9F; ++b)
        EXPECT_EQ(CvAnsiByteToWide(static_cast<unsigned char>(b)), expected[b - 0x80]) << b;
    // Outside 0x80 to 0x9F the byte value is already the code unit; the samples include the values
    // next to both ends of that range.
    for (int b : {0x00, 0x41, 0x7F, 0xA0, 0xE9, 0xFF})
        EXPECT_EQ(CvAnsiByteToWide(static_cast<unsigned char>(b)), char16_t(b)) << b;
    // Invalid UTF-8 anywhere makes the whole text Windows-1252.
    EXPECT_EQ(U8(CvAnsiToWide("\xC3\xA9 \xE9", 4)), "\xC3\x83\xC2\xA9 \xC3\xA9");
    EXPECT_EQ(CvAnsiToWide(nullptr, 3).size(), 0u);
}

TEST(CCVStringAnsi, ToAnsiTruncationNeverSplitsASequence)
{
    // "a" + e-acute (2 bytes) + euro sign (3 bytes) + U+1F3B5 (4 bytes) = 10 bytes.
    const CCVString s(u"a\u00E9\u20AC\U0001F3B5");
    // The size includes the terminating zero. With 3 bytes, two are free for text, but é would
    // need bytes 2 and 3 and leave no room for the zero, so only "a" fits. Sizes 3, 6 and 10 are
    // each one byte short of the next character, and the full text needs 10 + 1 = 11.
    const struct {
        size_t bufferSize;
        const char* expected;
    } cases[] = {
        {1, ""},
        {2, "a"},
        {3, "a"},
        {4, "a\xC3\xA9"},
        {6, "a\xC3\xA9"},
        {7, "a\xC3\xA9\xE2\x82\xAC"},
        {10, "a\xC3\xA9\xE2\x82\xAC"},
        {11, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {64, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) {
        // One byte more than the size passed to ToAnsi. The extra 'Z' at the end must survive,
        // which reveals a terminator written one place too far.
        std::vector<char> buffer(c.bufferSize + 1, 'Z');
        // Truncated text still returns 0, so the result does not tell the caller that something
        // was cut.
        EXPECT_EQ(s.ToAnsi(buffer.data(), c.bufferSize), 0);
        EXPECT_STREQ(buffer.data(), c.expected) << c.bufferSize;
        EXPECT_EQ(buffer[c.bufferSize], 'Z') << "wrote past the buffer of " << c.bufferSize;
    }
    char untouched = 'Z';
    // With size 0 there is no room even for the terminator, so the byte must stay untouched.
    EXPECT_EQ(s.ToAnsi(&untouched, 0), 0);
    EXPECT_EQ(untouched, 'Z');
}

TEST(CCVStringSelfTest, WritesItsBannerAndPasses)
{
    // Capturing has to start before the self-test runs and ends with GetCapturedStderr. The exact
    // comparison also fails if the self-test writes anything to stderr besides its banner.
    testing::internal::CaptureStderr();
    Tests::TestCCVString();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "\n\n\n\n\n" + std::string(70, '=') + "\nTesting CCVString...\n");
}

} // namespace
