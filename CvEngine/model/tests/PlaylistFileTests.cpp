// Line lists (M3U and text playlists) and delimited tables (tab and comma files): reading files
// as other programs write them (Windows paths, Windows-1252 text, missing final line ends, long
// lines, quoted fields), write/read round trips, and the atomic replacement of written files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CCVFile.h"
#include "CDelimitedTextFile.h"
#include "CM3uFile.h"

namespace fs = std::filesystem;

namespace {

// Gives every test a temporary folder of its own, so the fixed file names used below cannot meet
// files of another test, and a test that counts folder entries sees just what it made. The helpers
// take bare names and resolve them against m_dir.
class PlaylistFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, which is why it gets a writable buffer
        // and m_dir is assigned after the call. If it fails, the ASSERT leaves SetUp and m_dir
        // stays empty.
        std::string templ = (fs::temp_directory_path() / "cvplaylistXXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }
    static CCVString Wide(const std::string& utf8) { return CCVString(utf8.c_str(), -1); }
    CCVString WidePath(const std::string& name) const { return Wide(PathOf(name)); }

    // Binary mode, here and in ReadBytes, keeps CR and LF as given on platforms that would
    // translate them; the expectations compare exact bytes.
    void WriteBytes(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(PathOf(name), std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::string ReadBytes(const std::string& name) const
    {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Reads the list through a fresh CM3uFile until ReadLine refuses. The open is checked with
    // EXPECT because ASSERT cannot be used in a function that returns a value. After a failed open
    // the loop ends at once and the result is empty, so the failed EXPECT is what tells this from
    // a list without entries.
    std::vector<std::u16string> ReadAllLines(const std::string& name) const
    {
        std::vector<std::u16string> lines;
        CM3uFile file;
        EXPECT_TRUE(file.OpenRead(WidePath(name)));
        CCVString line;
        while (file.ReadLine(&line))
            lines.emplace_back(line.View());
        EXPECT_FALSE(file.ReadLine(&line)); // the end stays the end
        // One string is reused for all reads, so this shows that a refused read clears the output
        // instead of leaving the last line in it.
        EXPECT_TRUE(line.IsEmpty());
        return lines;
    }

    fs::path m_dir;
};

// The bytes are raw file content in whatever encoding the case is about, and the lines are the
// UTF-16 text expected back, so a case covers decoding and splitting together.
struct LineListCase {
    const char* id;
    std::string bytes;
    std::vector<std::u16string> lines;
};

TEST_F(PlaylistFileTest, LineListReadsFilesAsWritten)
{
    // 7 + 1000 + 4 = 1011 characters, so with 260-byte reads the line has to be joined from four
    // of them.
    const std::string longPath = "/music/" + std::string(1000, 'a') + ".mp3";
    // A run of line-end bytes that ends exactly where the first 260-byte read ends.
    const std::string firstLine(256, 'x');
    // The expected lists show the reader's rules: a tab, CR or LF ends a line, blank lines and
    // lines starting with # vanish, and the last line counts without a line end. In the
    // Windows-1252 case 0xFA becomes U+00FA and 0x96 becomes U+2013. In the boundary case 256
    // characters and 4 line-end bytes fill 260 exactly, so /after.mp3 begins the second read.
    const std::vector<LineListCase> cases = {
        {"comment between paths", "C:\\a.mp3\r\n#EXTINF:1,b\r\nC:\\b.mp3\r\n", {u"C:\\a.mp3", u"C:\\b.mp3"}},
        {"last line without line end", "/a.mp3\r\n/b.mp3", {u"/a.mp3", u"/b.mp3"}},
        {"tab splits a line", "/a one.mp3\t/b two.mp3\r\n", {u"/a one.mp3", u"/b two.mp3"}},
        {"windows-1252 path", "D:\\M\xFAsica\\Beyonc\xE9 \x96 x.mp3\r\n", {u"D:\\M\u00FAsica\\Beyonc\u00E9 \u2013 x.mp3"}},
        {"utf-8 with byte order mark", "\xEF\xBB\xBF/m\xC3\xBAsica/\xF0\x9F\x8E\xB5.mp3\n", {u"/m\u00FAsica/\U0001F3B5.mp3"}},
        {"lone LF and CR, blank lines", "\n\n/a\n\r\r/b\r", {u"/a", u"/b"}},
        {"line longer than a read", longPath + "\r\n/next.mp3\r\n", {std::u16string(longPath.begin(), longPath.end()), u"/next.mp3"}},
        {"line end run at a read boundary", firstLine + "\r\n\r\n/after.mp3", {std::u16string(firstLine.begin(), firstLine.end()), u"/after.mp3"}},
        {"only comments", "#EXTM3U\r\n#EXTINF:3,x", {}},
        {"empty file", "", {}},
        {"comment without line end after a path", "/a.mp3\r\n#tail", {u"/a.mp3"}},
    };
    for (const LineListCase& c : cases) {
        SCOPED_TRACE(c.id);
        // The same name is rewritten for each case; std::ofstream truncates it, so nothing of a
        // longer earlier case remains.
        WriteBytes("list.m3u", c.bytes);
        EXPECT_EQ(ReadAllLines("list.m3u"), c.lines);
    }
}

// GetNamePart reports success as 0 and has to cut at a backslash as well as at a slash, because
// lists carry Windows paths whatever the platform.
TEST_F(PlaylistFileTest, LineListPathsTakeApartWithEitherSeparator)
{
    WriteBytes("list.m3u", "C:\\Music\\Artist\\Song.mp3\r\n../rel/Other.wav\r\n");
    const std::vector<std::u16string> lines = ReadAllLines("list.m3u");
    // Must stop the test on a mismatch, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    CCVString name;
    ASSERT_EQ(CCVFile::GetNamePart(name, CCVString(std::u16string_view(lines[0]))), 0);
    EXPECT_EQ(name.View(), u"Song.mp3");
    ASSERT_EQ(CCVFile::GetNamePart(name, CCVString(std::u16string_view(lines[1]))), 0);
    EXPECT_EQ(name.View(), u"Other.wav");
}

TEST_F(PlaylistFileTest, LineListRoundTripKeepsLongPathsWhole)
{
    // 8 + 600 + 7 = 615 UTF-16 units, with a letter outside ASCII and a surrogate pair, so a fixed
    // path buffer or a split pair would show up in the comparison.
    const std::u16string longPath = u"/m\u00FAsica/" + std::u16string(600, u'n') + u"/\U0001F3B5.mp3";
    const std::vector<std::u16string> lines = {u"C:\\Music\\a.mp3", longPath, u"/b c/d.flac"};
    CM3uFile file;
    ASSERT_TRUE(file.OpenWrite(WidePath("out.m3u")));
    // The header goes out as an ordinary line and is dropped as a comment on reading, which is why
    // the expected lines do not contain it.
    EXPECT_TRUE(file.WriteLine(CCVString(u"#EXTM3U")));
    for (const std::u16string& line : lines)
        EXPECT_TRUE(file.WriteLine(CCVString(std::u16string_view(line))));
    // An additional line end leaves at most a blank line, which the reader skips, so the list read
    // back is unchanged.
    EXPECT_TRUE(file.WriteLineEnd());
    // A text with a line end would come back as two lines: refused, nothing written.
    EXPECT_FALSE(file.WriteLine(CCVString(u"/a\t/b")));
    // A refused line does not spoil the file: Close below still succeeds and the lines accepted
    // before come back whole.
    EXPECT_FALSE(file.WriteLine(CCVString(u"/a\r\n/b")));
    EXPECT_FALSE(fs::exists(PathOf("out.m3u"))); // nothing replaces the target before Close
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadAllLines("out.m3u"), lines);
    // The header with its CR LF takes 9 bytes and the first path 14 + 2, together 25. Starting
    // directly with # also shows that no byte order mark is written in front.
    EXPECT_EQ(ReadBytes("out.m3u").substr(0, 25), "#EXTM3U\r\nC:\\Music\\a.mp3\r\n");

    // A first line that starts with U+FEFF is not taken for a byte order mark.
    ASSERT_TRUE(file.OpenWrite(WidePath("bom.m3u")));
    EXPECT_TRUE(file.WriteLine(CCVString(u"\uFEFF/a.mp3")));
    EXPECT_TRUE(file.WriteLine(CCVString(u"\uFEFF/b.mp3")));
    EXPECT_TRUE(file.Close());
    // The second line is the comparison case: a reader that took the leading U+FEFF for a mark
    // would strip it from the first line and leave the second alone.
    EXPECT_EQ(ReadAllLines("bom.m3u"), (std::vector<std::u16string>{u"\uFEFF/a.mp3", u"\uFEFF/b.mp3"}));
}

TEST_F(PlaylistFileTest, LineListFailuresLeaveItClosed)
{
    CM3uFile file;
    // Filled beforehand so that the IsEmpty check proves the failed read cleared it.
    CCVString line(u"stale");
    EXPECT_FALSE(file.OpenRead(WidePath("missing.m3u")));
    EXPECT_FALSE(file.ReadLine(&line));
    EXPECT_TRUE(line.IsEmpty());
    EXPECT_FALSE(file.ReadLine(nullptr));
    EXPECT_FALSE(file.WriteLine(CCVString(u"/a")));
    EXPECT_FALSE(file.WriteLineEnd());
    // A missing folder has to be reported by OpenWrite itself, not later by Close, and the object
    // must then refuse lines as if never opened.
    EXPECT_FALSE(file.OpenWrite(WidePath("no/such/folder/out.m3u")));
    EXPECT_FALSE(file.WriteLine(CCVString(u"/a")));

    // A file opened for reading cannot be written, and the reverse.
    WriteBytes("in.m3u", "/a\r\n");
    ASSERT_TRUE(file.OpenRead(WidePath("in.m3u")));
    EXPECT_FALSE(file.WriteLine(CCVString(u"/b")));
    // Opened for writing while still reading in.m3u, without a Close between: the new open
    // replaces the old use of the object.
    ASSERT_TRUE(file.OpenWrite(WidePath("out.m3u")));
    EXPECT_FALSE(file.ReadLine(&line));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadBytes("in.m3u"), "/a\r\n");
}

// A list abandoned halfway (a line that could not be written) leaves the old file, and no
// temporary file, behind.
TEST_F(PlaylistFileTest, AbandonedLineListKeepsTheOldFile)
{
    WriteBytes("keep.m3u", "/old\r\n");
    CM3uFile file;
    ASSERT_TRUE(file.OpenWrite(WidePath("keep.m3u")));
    EXPECT_TRUE(file.WriteLine(CCVString(u"/new/a.wav")));
    // The refused line alone does not discard the file; it is Abandon that gives up the line
    // already accepted.
    EXPECT_FALSE(file.WriteLine(CCVString(u"/new/line\nbreak.wav")));
    file.Abandon();
    EXPECT_FALSE(file.WriteLine(CCVString(u"/new/b.wav")));
    // Close after Abandon has nothing to commit and still returns TRUE, so its result does not
    // tell whether the target was replaced.
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadBytes("keep.m3u"), "/old\r\n");
    // Counts what is left in the folder. A temporary file left beside keep.m3u would make this 2.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir))
        ++entries;
    EXPECT_EQ(entries, 1u);

    // Abandoning a list being read just closes it.
    ASSERT_TRUE(file.OpenRead(WidePath("keep.m3u")));
    file.Abandon();
    CCVString line;
    EXPECT_FALSE(file.ReadLine(&line));
}

// Expected fields of one line; an empty text stands for a field GetField refuses (empty).
using Row = std::vector<std::u16string>;

// The separator is part of the case because it decides how quotes in the bytes are read.
struct TableCase {
    const char* id;
    const char16_t* separator;
    std::string bytes;
    std::vector<Row> rows;
};

// Checks an open, indexed table against the expected rows. GetField returns FALSE for an empty
// field as well as for one past the end, so a trailing empty text in a row documents the final
// separator but changes no check; an empty text between two fields does count, as it holds the
// later ones in place.
void ExpectRows(CDelimitedTextFile& file, const std::vector<Row>& rows)
{
    ASSERT_EQ(file.GetLineCount(), LONG(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("line " + std::to_string(r));
        ASSERT_TRUE(file.ReadLineAt(LONG(r)));
        const Row& row = rows[r];
        CCVString field;
        // Goes two fields past the row, so surplus fields are noticed and the output must be
        // cleared there too.
        for (size_t k = 0; k < row.size() + 2; ++k) {
            const bool expected = k < row.size() && !row[k].empty();
            EXPECT_EQ(file.GetField(LONG(k), &field) != FALSE, expected) << "field " << k;
            EXPECT_EQ(field.View(), k < row.size() ? row[k] : u"") << "field " << k;
        }
    }
    // Valid lines run from 0 to the count less one; the first index on either side is refused.
    EXPECT_FALSE(file.ReadLineAt(LONG(rows.size())));
    EXPECT_FALSE(file.ReadLineAt(-1));
}

TEST_F(PlaylistFileTest, TableReadsFilesAsWritten)
{
    const std::u16string longField(10000, u'L');
    // A quote opens a quoted field only at the field's start, so 12" Mix stays plain text. A quote
    // that is never closed is taken as text too: the line splits at its comma and the next line
    // stays separate. A closed quoted field may hold a line end without starting a new row. Unlike
    // in line lists, a blank line counts as a row.
    const std::vector<TableCase> cases = {
        {"tab file without final newline", u"\t", "a\tb\tc\r\n1\t2\t3", {{u"a", u"b", u"c"}, {u"1", u"2", u"3"}}},
        {"tab file, last field without tab", u"\t", "x\ty\r\n", {{u"x", u"y"}}},
        {"tab file, quote inside a title", u"\t", "12\" Mix\tb\t\r\n", {{u"12\" Mix", u"b", u""}}},
        {"tab file, quoted tab", u"\t", "\"a\tb\"\tc\t\r\n", {{u"a\tb", u"c", u""}}},
        {"comma file, quoted comma", u",", "a,\"b,c\",d,\r\n", {{u"a", u"b,c", u"d", u""}}},
        {"comma file, doubled quotes", u",", "\"He said \"\"hi\"\"\",x,\r\n", {{u"He said \"hi\"", u"x", u""}}},
        {"comma file, line end inside quotes", u",", "\"one\r\ntwo\",z\r\nnext,\r\n", {{u"one\r\ntwo", u"z"}, {u"next", u""}}},
        {"comma file, quote never closed", u",", "\"abc,def\r\nx,y\r\n", {{u"\"abc", u"def"}, {u"x", u"y"}}},
        {"comma file, empty field in the middle", u",", "a,,c\r\n", {{u"a", u"", u"c"}}},
        {"windows-1252 text", u"\t", "Caf\xE9\t\x80 5\r\n", {{u"Caf\u00E9", u"\u20AC 5"}}},
        {"LF line ends and an empty line", u",", "a\n\nb,c\n", {{u"a"}, {u""}, {u"b", u"c"}}},
        {"line longer than 4096 bytes", u"\t", std::string(10000, 'L') + "\tend\r\nnext\r\n", {{longField, u"end"}, {u"next"}}},
        {"empty file", u",", "", {}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.id);
        WriteBytes("table.txt", c.bytes);
        // TRUE opens for reading and FALSE, used further down, for writing. A constructor cannot
        // return failure, so IsOpen has to be asked.
        CDelimitedTextFile file(WidePath("table.txt"), TRUE);
        ASSERT_TRUE(file.IsOpen());
        file.SetSeparator(CCVString(c.separator));
        ASSERT_TRUE(file.BuildLineIndex()); // the index depends on the separator's quoting
        ExpectRows(file, c.rows);
    }
}

// Each field is followed by a separator, the last one included, hence the comma before the CR LF.
// A field with a comma or a quote is wrapped in quotes and its own quotes are doubled: say "x"
// becomes "say ""x""".
TEST_F(PlaylistFileTest, TableWritesCommaFieldsQuotedOnlyWhenNeeded)
{
    {
        CDelimitedTextFile file(WidePath("out.csv"), FALSE);
        ASSERT_TRUE(file.IsOpen());
        file.SetSeparator(CCVString(u","));
        EXPECT_TRUE(file.WriteField(CCVString(u"a")));
        EXPECT_TRUE(file.WriteField(CCVString(u"b,c")));
        EXPECT_TRUE(file.WriteField(CCVString(u"say \"x\"")));
        EXPECT_TRUE(file.WriteLineEnd());
        EXPECT_FALSE(fs::exists(PathOf("out.csv")));
        EXPECT_TRUE(file.Close());
        // After Close the object stays usable but refuses further fields.
        EXPECT_FALSE(file.WriteField(CCVString(u"late")));
    }
    EXPECT_EQ(ReadBytes("out.csv"), "a,\"b,c\",\"say \"\"x\"\"\",\r\n");
}

TEST_F(PlaylistFileTest, TableRoundTripGivesEveryFieldBack)
{
    // Picked to break naive quoting: separators of both kinds, quotes at either end, a field of
    // nothing but quotes, line ends inside a field, and a field longer than 4096 bytes.
    const Row fields = {
        u"plain",
        u"comma, inside",
        u"\"starts with a quote",
        u"ends with a quote\"",
        u"tab\tinside",
        u"line\r\nbreak",
        u"lone\nLF",
        u"\u00E9\u20AC\U0001F3B5",
        u"C:\\Music\\a.mp3",
        std::u16string(5000, u'w'),
        u"\"\"",
        u" spaces ",
    };
    for (const char16_t* separator : {u"\t", u","}) {
        SCOPED_TRACE(separator[0] == u'\t' ? "tab" : "comma");
        {
            CDelimitedTextFile file(WidePath("round.txt"), FALSE);
            file.SetSeparator(CCVString(separator));
            // Three equal rows, each with two line ends inside fields. An index that counted raw
            // line ends would find more than three lines and start the later rows in the wrong
            // place.
            for (int row = 0; row < 3; ++row) {
                for (const std::u16string& field : fields)
                    ASSERT_TRUE(file.WriteField(CCVString(std::u16string_view(field))));
                ASSERT_TRUE(file.WriteLineEnd());
            }
            // The target appears only with Close, so this has to come before the same name is
            // opened for reading.
            ASSERT_TRUE(file.Close());
        }
        CDelimitedTextFile file(WidePath("round.txt"), TRUE);
        file.SetSeparator(CCVString(separator));
        ASSERT_TRUE(file.BuildLineIndex());
        Row expected = fields;
        expected.push_back(u""); // the separator after the last field
        ExpectRows(file, {expected, expected, expected});
    }
}

TEST_F(PlaylistFileTest, TableFindSeparatorSkipsQuotedCommas)
{
    CDelimitedTextFile file(WidePath("unused.csv"), FALSE);
    file.SetSeparator(CCVString(u","));
    // Characters by index: the first quoted field covers 0 to 4, its comma is at 5, c at 6, a
    // comma at 7, the second quoted field covers 8 to 15, its comma is at 16 and g at 17. The
    // commas at 2 and 13 are inside quotes, and the doubled quote at 10 and 11 does not end the
    // field.
    const CCVString line(u"\"a,b\",c,\"d\"\"e,f\",g");
    struct Case {
        LONG from;
        const char16_t* separator;
        LONG expected;
    };
    // A search from 8 passes the comma at 13 and stops at 16. Starts of 18, the length, and -1
    // find nothing, as does an empty separator.
    const Case cases[] = {
        {0, u",", 5}, {6, u",", 7}, {8, u",", 16}, {17, u",", -1}, {18, u",", -1}, {-1, u",", -1},
        {0, u"\"", 0}, // another separator: plain search
        {0, u"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.FindSeparator(line, c.from, CCVString(c.separator)), c.expected) << c.from;
    file.SetSeparator(CCVString(u"\t"));
    // The quote at index 2 is not at the start of the field, so it does not hide the tab at 5.
    EXPECT_EQ(file.FindSeparator(CCVString(u"12\" x\ty"), 0, CCVString(u"\t")), 5);
}

// Row item backed by a map. SetFieldText stores empty texts too, so a test can tell a field set to
// empty from one never set by looking at the number of entries.
class MapItem final : public CDelimitedTextFile::IRowItem {
public:
    BOOL GetFieldText(WORD id, CCVString* out) const override
    {
        const auto it = fields.find(id);
        if (it == fields.end())
            return FALSE;
        *out = it->second;
        return TRUE;
    }
    void SetFieldText(WORD id, const CCVString& text) override { fields[id] = text; }
    std::map<WORD, CCVString> fields;
};

// Notes the name before answering, so a refused category is recorded as well; accept decides the
// answer.
class CategoryLog final : public CDelimitedTextFile::ICategorySink {
public:
    BOOL AddItemToCategory(const CCVString& name, CDelimitedTextFile::IRowItem*) override
    {
        names.emplace_back(name.View());
        return accept;
    }
    std::vector<std::u16string> names;
    BOOL accept = TRUE;
};

TEST_F(PlaylistFileTest, CatalogRowsWriteAndReadBack)
{
    MapItem item;
    // Id 2 is left out on purpose: GetFieldText refuses it, and the row must still carry an empty
    // column in its place. The file name, title and comment hold a comma, quotes and a tab to
    // exercise quoting.
    item.fields = {{4, CCVString(u"C:\\Music\\a, b.mp3")}, {1, CCVString(u"Title \"One\"")}, {3, CCVString(u"Artist")},
                   {256, CCVString(u"128.00")}, {9, CCVString(u"comment\twith tab")}};
    {
        CDelimitedTextFile file(WidePath("lib.csv"), FALSE);
        file.SetSeparator(CCVString(u","));
        ASSERT_TRUE(file.WriteCatalogRow(item, CCVString(u"House")));
        const WORD two[] = {1, 3};
        ASSERT_TRUE(file.WriteRow(item, two, 2));
        ASSERT_TRUE(file.Close());
    }
    CDelimitedTextFile file(WidePath("lib.csv"), TRUE);
    file.SetSeparator(CCVString(u","));
    ASSERT_TRUE(file.BuildLineIndex());
    // Both rows are in one file although their column counts differ; the reader is told the
    // columns per call.
    ASSERT_EQ(file.GetLineCount(), 2);

    CCVString first;
    ASSERT_TRUE(file.GetFirstField(0, &first));
    EXPECT_EQ(first.View(), u"C:\\Music\\a, b.mp3");

    MapItem back;
    // Old content in the field that is empty in the file, to show that reading overwrites it.
    back.fields[2] = CCVString(u"stale album");
    CategoryLog categories;
    ASSERT_TRUE(file.ReadCatalogRow(0, &back, &categories, CDelimitedTextFile::kCatalogColumns,
                                    CDelimitedTextFile::kCatalogColumnCount));
    EXPECT_EQ(back.fields.count(4), 0u); // the file name column is passed over
    // The category, id 33, goes to the sink and not into the item.
    EXPECT_EQ(back.fields.count(33), 0u);
    EXPECT_EQ(categories.names, std::vector<std::u16string>{u"House"});
    for (const auto& [id, text] : item.fields)
        if (id != 4)
            EXPECT_EQ(back.fields[id].View(), text.View()) << id;
    EXPECT_TRUE(back.fields[2].IsEmpty()); // an empty field sets an empty text
    // All catalog columns except the file name (4) and the category (33) have been set.
    EXPECT_EQ(back.fields.size(), size_t(CDelimitedTextFile::kCatalogColumnCount - 2));

    // Without a category manager the category column is read and dropped; a refused
    // category is reported after the row was read.
    MapItem noCategories;
    EXPECT_TRUE(file.ReadCatalogRow(0, &noCategories, nullptr, CDelimitedTextFile::kCatalogColumns,
                                    CDelimitedTextFile::kCatalogColumnCount));
    EXPECT_EQ(noCategories.fields.count(33), 0u);
    categories.accept = FALSE;
    MapItem refused;
    EXPECT_FALSE(file.ReadCatalogRow(0, &refused, &categories, CDelimitedTextFile::kCatalogColumns,
                                     CDelimitedTextFile::kCatalogColumnCount));
    EXPECT_EQ(refused.fields[1].View(), u"Title \"One\"");

    const WORD two[] = {1, 3};
    MapItem row2;
    ASSERT_TRUE(file.ReadCatalogRow(1, &row2, nullptr, two, 2));
    EXPECT_EQ(row2.fields[1].View(), u"Title \"One\"");
    EXPECT_EQ(row2.fields[3].View(), u"Artist");
    EXPECT_FALSE(file.ReadCatalogRow(2, &row2, nullptr, two, 2));
    EXPECT_FALSE(file.ReadCatalogRow(0, nullptr, nullptr, two, 2));
}

TEST_F(PlaylistFileTest, TableThatCannotBeOpenedRefusesEverything)
{
    MapItem item;
    // Stale text again, so that the refused GetFirstField can be seen to clear its output.
    CCVString field(u"stale");
    CDelimitedTextFile missing(WidePath("missing.txt"), TRUE);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.GetFirstField(0, &field));
    EXPECT_TRUE(field.IsEmpty());
    EXPECT_FALSE(missing.ReadLineAt(0));
    EXPECT_FALSE(missing.WriteField(CCVString(u"x")));

    CDelimitedTextFile noFolder(WidePath("no/folder/out.txt"), FALSE);
    EXPECT_FALSE(noFolder.IsOpen());
    EXPECT_FALSE(noFolder.WriteText(CCVString(u"x")));
    EXPECT_FALSE(noFolder.WriteCatalogRow(item, CCVString()));
    EXPECT_FALSE(noFolder.WriteLineEnd());

    // A file being read is not written.
    WriteBytes("in.txt", "a\r\n");
    CDelimitedTextFile reading(WidePath("in.txt"), TRUE);
    ASSERT_TRUE(reading.IsOpen());
    EXPECT_FALSE(reading.WriteField(CCVString(u"x")));
    // Closing a table opened for reading succeeds and leaves its bytes alone.
    EXPECT_TRUE(reading.Close());
    EXPECT_EQ(ReadBytes("in.txt"), "a\r\n");

    // DeleteCsvFile commits a file being written, as Close does.
    auto* written = new CDelimitedTextFile(WidePath("deleted.txt"), FALSE);
    // WriteText puts the text out as it is, without separator or quoting, so the line end is part
    // of the argument.
    EXPECT_TRUE(written->WriteText(CCVString(u"x\r\n")));
    DeleteCsvFile(written);
    // A null pointer is accepted and does nothing.
    DeleteCsvFile(nullptr);
    EXPECT_EQ(ReadBytes("deleted.txt"), "x\r\n");
}

} // namespace
