/*
 * Checks file access, path handling and atomic replacement against a real file system. Tests on
 * the FileTest fixture each work in a fresh folder and often compare its listing at the end, so a
 * leftover temporary file counts as a failure. The path tests need no disk and run tables of paths
 * with either separator. CAtomicFileWriter is tested from Open through Write to Commit or Abort,
 * both with injected faults and on a tiny file system that really fills up. That last part needs
 * root and is skipped otherwise.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BaseResults.h"
#include "CAtomicFileWriter.h"
#include "CCVFile.h"
#include "CCVString.h"
#include "TestTools.h"
#include "EngineFolders.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

std::string U8(const CCVString& s)
{
    return s.ToUtf8();
}

CCVString FromU8(const std::string& s)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(s)));
}

// A fresh folder per test under the test run's temporary folder, removed afterwards.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset or empty variable falls back to the system's temporary folder.
        const char* base = std::getenv("CV_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        // mkdtemp replaces the six X characters in place, so it needs a writable string that then
        // holds the real folder name.
        std::string templ = (root / "files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_dir = templ;
    }
    void TearDown() override
    {
        // With an error code, remove_all reports trouble here instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    CCVString WPath(const std::string& name) const { return FromU8(Path(name)); }

    // A failed assertion leaves only this helper: the test is marked as failed but its body goes
    // on.
    static void WriteFile(const std::string& path, const std::string& content)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good());
    }
    // A file that is missing or cannot be read gives an empty string, the same as an empty file.
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Names in a folder, for checking that no temporary file was left behind.
    static std::vector<std::string> Listing(const std::string& dir)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Folder entries come in no defined order, so they are sorted by byte value to compare
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_dir;
};

// ---------------------------------------------------------------- CCVFile object

TEST_F(FileTest, MissingFileOpensWithMinus8AndLaterCallsReturnZero)
{
    CCVFile file;
    EXPECT_EQ(file.Open(WPath("missing.bin"), CCVFile::modeRead), CV_ERR_CANNOT_OPEN);
    // The path is kept even though the open failed.
    EXPECT_EQ(file.GetFilePath(), WPath("missing.bin"));
    char buffer[8] = {};
    // From here on the object has no open file. Each call must answer with zero or FALSE and not
    // touch an invalid handle.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_EQ(file.GetPosition(), 0);
    EXPECT_EQ(file.Seek(5, 0), 0);
    EXPECT_EQ(file.SeekToEnd(), 0);
    EXPECT_EQ(file.SeekToBegin(), 0);
    EXPECT_EQ(file.Close(), FALSE);
    // Neither the failed open nor the write after it may have created the file.
    EXPECT_FALSE(fs::exists(Path("missing.bin")));

    // A constructor has no result to return, so a failed open shows only in the calls that follow.
    CCVFile opened(WPath("missing.bin")); // the reading constructor
    EXPECT_EQ(opened.Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(opened.GetLength(), 0);
}

TEST_F(FileTest, OpenModeTable)
{
    struct Case {
        const char* name;
        UINT flags;
        bool exists;       // the file exists before the open
        int expected;      // Open's result
        bool truncates;    // an existing file is emptied
        bool canRead;
        bool canWrite;
    };
    const UINT r = CCVFile::modeRead, w = CCVFile::modeWrite, rw = CCVFile::modeReadWrite;
    const UINT c = CCVFile::modeCreate, nt = CCVFile::modeNoTruncate;
    // Two error codes occur: wrong flags or a missing file give the cannot-open code when reading
    // or updating, while wrong flags on a write-only open give the cannot-create code. Write-only
    // always creates and truncates by itself, which is why naming either of those flags with it is
    // refused.
    const Case cases[] = {
        {"read existing", r, true, 0, false, true, false},
        {"read missing", r, false, CV_ERR_CANNOT_OPEN, false, false, false},
        {"read with create (caller error)", r | c, true, CV_ERR_CANNOT_OPEN, false, false, false},
        {"write existing truncates", w, true, 0, true, false, true},
        {"write missing creates", w, false, 0, false, false, true},
        {"write with create (caller error)", w | c, true, CV_ERR_CANNOT_CREATE, false, false, false},
        {"write with no-truncate (caller error)", w | nt, true, CV_ERR_CANNOT_CREATE, false, false, false},
        {"read-write existing", rw, true, 0, false, true, true},
        {"read-write missing", rw, false, CV_ERR_CANNOT_OPEN, false, false, false},
        {"read-write create truncates", rw | c, true, 0, true, true, true},
        {"read-write create missing", rw | c, false, 0, false, true, true},
        {"read-write create keep", rw | c | nt, true, 0, false, true, true},
        {"read-write create keep missing", rw | c | nt, false, 0, false, true, true},
        {"unknown access", 3, true, CV_ERR_CANNOT_OPEN, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = Path("mode.bin");
        // All cases share one path, so the file left by the case before has to go first.
        fs::remove(path);
        if (k.exists)
            WriteFile(path, "abcdef");
        CCVFile file;
        ASSERT_EQ(file.Open(FromU8(path), k.flags), k.expected);
        if (k.expected != 0) {
            // A refused open must neither create a file nor empty an existing one.
            EXPECT_EQ(fs::exists(path), k.exists);
            if (k.exists) {
                EXPECT_EQ(ReadFile(path), "abcdef");
            }
            continue;
        }
        // The content abcdef has six bytes and counts only if the file existed and was not
        // emptied.
        const INT64 expectedLength = k.exists && !k.truncates ? 6 : 0;
        EXPECT_EQ(file.GetLength(), expectedLength);
        char buffer[4] = {};
        if (expectedLength > 0) {
            // A write-only file must fail to deliver the four bytes, so the outcome is compared
            // with canRead instead of expected to be true.
            EXPECT_EQ(file.Read(buffer, 4) == 4, k.canRead);
        }
        // The read may have left the position at 4. Going to the end first makes the result
        // abcdefXY and not abcdXY.
        file.SeekToEnd();
        EXPECT_EQ(file.Write("XY", 2) == TRUE, k.canWrite);
        EXPECT_EQ(file.Close(), TRUE);
        if (k.canWrite) {
            EXPECT_EQ(ReadFile(path), std::string(k.exists && !k.truncates ? "abcdef" : "") + "XY");
        }
    }
}

TEST_F(FileTest, FolderDoesNotOpenAsFile)
{
    CCVFile file;
    EXPECT_EQ(file.Open(FromU8(m_dir), CCVFile::modeRead), CV_ERR_CANNOT_OPEN);
    // The code depends on the mode: an open that may create reports that it cannot create, a plain
    // read that it cannot open.
    EXPECT_EQ(file.Open(FromU8(m_dir), CCVFile::modeReadWrite | CCVFile::modeCreate), CV_ERR_CANNOT_CREATE);
    EXPECT_EQ(file.Open(WPath("no/such/folder.bin"), CCVFile::modeWrite), CV_ERR_CANNOT_CREATE);
}

// Reading takes regular files only: a FIFO is refused at once (not waited on for a writer), and
// so is a device.
TEST_F(FileTest, OnlyRegularFilesOpenForReading)
{
    testtools::ScopedFifo fifo(Path("pipe.wav"));
    ASSERT_TRUE(fifo.IsMade());
    CCVFile file;
    int result = 0;
    EXPECT_TRUE(testtools::ReturnsWithoutAWriter(fifo.Path(), [&] { result = file.Open(FromU8(fifo.Path()), CCVFile::modeRead); }));
    EXPECT_EQ(result, CV_ERR_CANNOT_OPEN);
    EXPECT_EQ(file.Open(u"/dev/null", CCVFile::modeRead), CV_ERR_CANNOT_OPEN);
}

TEST_F(FileTest, ReadWriteSeekAndPositions)
{
    CCVFile file;
    ASSERT_EQ(file.Open(WPath("data.bin"), CCVFile::modeReadWrite | CCVFile::modeCreate), 0);
    // A large block with a pattern that repeats every 256 bytes, so lost or shifted data shows
    // unless the shift is a multiple of 256.
    std::vector<BYTE> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = BYTE(i * 7);
    ASSERT_TRUE(file.Write(bytes.data(), UINT(bytes.size())));
    EXPECT_EQ(file.GetLength(), 200000);
    EXPECT_EQ(file.GetPosition(), 200000);

    struct SeekCase {
        INT64 offset;
        UINT origin;
        INT64 expected;
    };
    // The rows depend on each other, since origin 1 counts from where the row before stopped: 10,
    // then 10 + 5 = 15, then 15 - 3 = 12. Keep their order when adding rows.
    const SeekCase seeks[] = {
        {10, 0, 10},
        {5, 1, 15},
        {-3, 1, 12},
        {0, 2, 200000},
        {-100, 2, 199900},
        {0, 7, 200000},    // any other origin counts from the end
        {-1, 7, 199999},
        {0, 0, 0},
        {-1, 0, CV_ERR_FAIL}, // before the start: refused
        {300000, 0, 300000},  // past the end is a valid position
    };
    file.SeekToBegin();
    for (const SeekCase& s : seeks) {
        SCOPED_TRACE(testing::Message() << s.offset << " origin " << s.origin);
        const INT64 before = file.GetPosition();
        EXPECT_EQ(file.Seek(s.offset, s.origin), s.expected);
        // A refused seek leaves the position where it was.
        EXPECT_EQ(file.GetPosition(), s.expected < 0 ? before : s.expected);
    }

    EXPECT_EQ(file.SeekToBegin(), 0);
    // Ten bytes more than the file holds, so the read has to stop at the end and report what it
    // really got.
    std::vector<BYTE> back(bytes.size() + 10);
    EXPECT_EQ(file.Read(back.data(), UINT(back.size())), 200000u); // fewer at the end
    back.resize(bytes.size());
    EXPECT_EQ(back, bytes);
    // Reading at the end gives 0 bytes.
    EXPECT_EQ(file.Read(back.data(), 10), 0u);
    EXPECT_EQ(file.SeekToEnd(), 200000);
    EXPECT_EQ(file.Close(), TRUE);
    EXPECT_EQ(file.Close(), FALSE); // nothing open any more
    EXPECT_EQ(file.GetLength(), 0);
}

TEST_F(FileTest, ReopenClosesAndKeepsCanonicalPath)
{
    WriteFile(Path("a.txt"), "A");
    WriteFile(Path("b.txt"), "BB");
    CCVFile file;
    // The folder sub does not exist, so this opens only because the path is simplified as text
    // before the system sees it.
    ASSERT_EQ(file.Open(FromU8(m_dir + "/./sub/../a.txt"), CCVFile::modeRead), 0);
    EXPECT_EQ(U8(file.GetFilePath()), Path("a.txt"));
    // Opens a second file with the first still open. The doubled backslash becomes one separator,
    // and the length of 2 shows that the object now reads the new file.
    ASSERT_EQ(file.Open(FromU8(m_dir + "\\\\b.txt"), CCVFile::modeRead), 0);
    EXPECT_EQ(U8(file.GetFilePath()), Path("b.txt"));
    EXPECT_EQ(file.GetLength(), 2);
}

TEST_F(FileTest, NonAsciiAndBackslashPaths)
{
    const std::string name = "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga \xF0\x9F\x8E\xB5.mp3"; // ö – ó and a note outside the BMP
    CCVFile file;
    // The backslash has to be taken as a separator; otherwise Linux would create a file with a
    // backslash in its name next to the test folder.
    ASSERT_EQ(file.Open(FromU8(m_dir + "\\" + name), CCVFile::modeWrite), 0);
    EXPECT_TRUE(file.Write("id3", 3));
    file.Close();
    // Read back through the standard library under the UTF-8 name, which shows that the name on
    // disk has the right bytes.
    EXPECT_EQ(ReadFile(Path(name)), "id3");
    EXPECT_TRUE(CCVFile::Exists(FromU8(m_dir + "/" + name), TRUE));
    CCVString namePart;
    EXPECT_EQ(CCVFile::GetNamePart(namePart, FromU8(m_dir + "\\" + name)), 0);
    EXPECT_EQ(U8(namePart), name);
    CCVString ext;
    EXPECT_TRUE(CCVFile::GetExtension(FromU8(name), ext));
    EXPECT_EQ(U8(ext), "mp3");
}

// ---------------------------------------------------------------- path parts (no disk)

TEST(CCVFilePaths, GetExtension)
{
    struct Case {
        const char16_t* path;
        BOOL found;
        const char16_t* ext;
    };
    // No dot in the last component means not found, and the output stays as it was. A dot at the
    // very end counts as found with an empty extension, so there the output is cleared.
    const Case cases[] = {
        {u"/Music/Song.MP3", TRUE, u"mp3"},
        {u"C:\\Music\\Song.Mp3", TRUE, u"mp3"},
        {u"/Music/v1.2/song", FALSE, u"unchanged"},   // the only dot is in a folder name
        {u"C:\\Music\\v1.2\\song", FALSE, u"unchanged"},
        {u"/Music/v1.2\\song", FALSE, u"unchanged"}, // mixed separators
        {u"/Music/song.", TRUE, u""},
        {u"song.tar.GZ", TRUE, u"gz"},
        {u"noext", FALSE, u"unchanged"},
        {u".hidden", TRUE, u"hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCVString(c.path).ToUtf8());
        // Set in advance to tell an untouched output from one that was emptied.
        CCVString out(u"unchanged");
        EXPECT_EQ(CCVFile::GetExtension(c.path, out), c.found);
        EXPECT_TRUE(out.Equals(c.ext));
    }
}

TEST(CCVFilePaths, HasExtensionInList)
{
    struct Case {
        const char16_t* path;
        const char16_t* list;
        BOOL expected;
    };
    // Each item has to end with a semicolon, so in the list wav;mp3 only wav counts. Items must
    // match the whole extension, ignoring case: neither mp nor mp3x matches mp3.
    const Case cases[] = {
        {u"/a/b.mp3", u"wav;MP3;", TRUE},
        {u"/a/b.mp3", u"wav;mp3", FALSE}, // text after the last ';' is no item
        {u"/a/b.MP3", u"mp3;", TRUE},
        {u"/a/b.mp3", u"mp;", FALSE},
        {u"/a/b.mp3", u"mp3x;", FALSE},
        {u"/a/b.mp3", u"", FALSE},
        {u"", u"mp3;", FALSE},
        {u"/a/b", u"wav;;", TRUE},   // no extension matches an empty item
        {u"/a/b", u"wav;mp3;", FALSE},
        {u"/a.d/b", u"d;", FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCVString(c.path).ToUtf8() + " in " + CCVString(c.list).ToUtf8());
        EXPECT_EQ(CCVFile::HasExtensionInList(c.path, c.list), c.expected);
    }
}

TEST(CCVFilePaths, ChangeExtension)
{
    struct Case {
        const char16_t* path;
        const char16_t* ext;
        const char16_t* expected;
    };
    // Only a dot in the last component starts an extension. With /a.b/song there is none to
    // replace, so .wav is added and the folder name stays intact. The new extension is passed
    // without its dot.
    const Case cases[] = {
        {u"/a/song.mp3", u"cvx", u"/a/song.cvx"},
        {u"/a/song", u"wav", u"/a/song.wav"},
        {u"/a.b/song", u"wav", u"/a.b/song.wav"},
        {u"C:\\a.b\\song.x", u"wav", u"C:\\a.b\\song.wav"},
    };
    for (const Case& c : cases) {
        CCVString path(c.path);
        EXPECT_EQ(CCVFile::ChangeExtension(path, c.ext), 0);
        EXPECT_TRUE(path.Equals(c.expected)) << path.ToUtf8();
    }
}

TEST(CCVFilePaths, GetRelativePath)
{
    struct Case {
        const char16_t* base;
        const char16_t* path;
        const char16_t* expected;
    };
    // Comparison ignores letter case and the kind of separator, but the result is cut from the
    // path as it was given. An empty result covers every case where the path is not below the
    // base, including a path equal to the base or shorter than it.
    const Case cases[] = {
        {u"/Music", u"/music/Rock/A.mp3", u"Rock/A.mp3"},           // other letter case, case of path kept
        {u"C:\\Music", u"c:\\MUSIC\\Rock\\A.mp3", u"Rock\\A.mp3"},
        {u"/Music/", u"/Music/a.mp3", u"a.mp3"},
        {u"/Music", u"/Music2/a.mp3", u""},                         // not a whole component
        {u"/Music", u"/Musicals", u""},
        {u"/Music", u"/Other/a.mp3", u""},                          // outside the base
        {u"", u"/Music/a.mp3", u""},
        {u"/Music", u"/Music", u""},
        {u"C:\\Music", u"C:/Music/a.mp3", u"a.mp3"},                // both separators
        {u"/", u"/a/b", u"a/b"},
        {u"/Music", u"/Music//a", u"/a"},                            // one separator dropped only
        {u"/Music/Long/Path", u"/Music", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCVString(c.base).ToUtf8() + " | " + CCVString(c.path).ToUtf8());
        CCVString out(u"stale");
        const CCVString& result = CCVFile::GetRelativePath(out, c.base, c.path);
        // The function returns its own output parameter, so a call can be used directly in an
        // expression.
        EXPECT_EQ(&result, &out);
        EXPECT_TRUE(out.Equals(c.expected)) << out.ToUtf8();
    }
}

TEST(CCVFilePaths, FolderNameAndParentParts)
{
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* name;
        int nameResult;
        const char16_t* parent;
        int parentResult;
    };
    // The folder part is cut from the text as it stands, while the parent is worked out on a
    // simplified path with forward slashes: /a/./b/../c gives /a/./b/.. as folder but /a as
    // parent. A trailing separator is ignored for name and parent, yet the folder part of
    // /Music/Rock/ is /Music/Rock itself.
    const Case cases[] = {
        {u"/Music/Rock/a.mp3", u"/Music/Rock", u"a.mp3", 0, u"/Music/Rock", 0},
        {u"C:\\Music\\a.mp3", u"C:\\Music", u"a.mp3", 0, u"C:/Music", 0},
        {u"/Music/Rock/", u"/Music/Rock", u"Rock", 0, u"/Music", 0},
        {u"/a.mp3", u"/", u"a.mp3", 0, u"/", 0},
        {u"C:\\a.mp3", u"C:\\", u"a.mp3", 0, u"C:/", 0},
        {u"/", u"/", u"", CV_ERR_CANNOT_OPEN, u"", CV_ERR_CANNOT_OPEN},
        {u"C:\\", u"C:\\", u"", CV_ERR_CANNOT_OPEN, u"", CV_ERR_CANNOT_OPEN},
        {u"\\", u"\\", u"", CV_ERR_CANNOT_OPEN, u"", CV_ERR_CANNOT_OPEN},
        {u"a.mp3", u"", u"a.mp3", 0, u"", CV_ERR_CANNOT_OPEN},
        {u"", u"", u"", CV_ERR_CANNOT_OPEN, u"", CV_ERR_CANNOT_OPEN},
        {u"rel/dir/a", u"rel/dir", u"a", 0, u"rel/dir", 0},
        {u"/a//b", u"/a", u"b", 0, u"/a", 0},
        {u"/a/./b/../c", u"/a/./b/..", u"c", 0, u"/a", 0},
        {u"../x", u"..", u"x", 0, u"..", 0},
        {u"..", u"", u"..", 0, u"../..", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCVString(c.path).ToUtf8());
        // All three outputs start with old text, since they must be overwritten even when the call
        // reports an error.
        CCVString folder(u"stale"), name(u"stale"), parent(u"stale");
        EXPECT_EQ(CCVFile::GetFolderPart(folder, c.path), 0);
        EXPECT_TRUE(folder.Equals(c.folder)) << folder.ToUtf8();
        EXPECT_EQ(CCVFile::GetNamePart(name, c.path), c.nameResult);
        EXPECT_TRUE(name.Equals(c.name)) << name.ToUtf8();
        EXPECT_EQ(CCVFile::GetParentFolder(parent, c.path), c.parentResult);
        EXPECT_TRUE(parent.Equals(c.parent)) << parent.ToUtf8();
    }
}

TEST(CCVFilePaths, AppendAndJoin)
{
    struct Case {
        const char16_t* folder;
        const char16_t* name;
        const char16_t* appended; // AppendPath
        const char16_t* joined;   // JoinPath
    };
    // The two functions differ in the last two rows: JoinPath puts in a separator without looking
    // at the name, so a leading one is doubled and an empty name leaves one at the end. AppendPath
    // avoids both.
    const Case cases[] = {
        {u"/Music", u"a.mp3", u"/Music/a.mp3", u"/Music/a.mp3"},
        {u"/Music/", u"a.mp3", u"/Music/a.mp3", u"/Music/a.mp3"},
        {u"C:\\", u"a.mp3", u"C:\\a.mp3", u"C:\\a.mp3"},           // no second separator after a root
        {u"", u"a.mp3", u"a.mp3", u"a.mp3"},                       // the name alone
        {u"/Music", u"/a.mp3", u"/Music/a.mp3", u"/Music//a.mp3"}, // AppendPath drops the name's leading separator
        {u"/Music", u"", u"/Music", u"/Music/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCVString(c.folder).ToUtf8() + " + " + CCVString(c.name).ToUtf8());
        CCVString path(c.folder);
        EXPECT_EQ(CCVFile::AppendPath(path, c.name), 0);
        EXPECT_TRUE(path.Equals(c.appended)) << path.ToUtf8();
        CCVString out(u"stale");
        EXPECT_EQ(JoinPath(c.folder, c.name, out), 0);
        EXPECT_TRUE(out.Equals(c.joined)) << out.ToUtf8();
    }
    CCVString out;
    // A null folder counts as an empty one.
    EXPECT_EQ(JoinPath(nullptr, u"a", out), 0);
    EXPECT_TRUE(out.Equals(u"a"));

    // Long paths are kept whole (no 260-character cut).
    CCVString longPath(u"/music");
    for (int i = 0; i < 40; ++i)
        CCVFile::AppendPath(longPath, u"folder-with-a-long-name");
    // Each round adds one separator and 23 characters to the 6 of /music, 966 in all.
    EXPECT_EQ(longPath.GetLength(), 6 + 40 * 24);
}

// ---------------------------------------------------------------- file-system helpers

TEST_F(FileTest, ExistsAndIsFolder)
{
    WriteFile(Path("song.mp3"), "x");
    WriteFile(Path(".hidden.mp3"), "x");
    fs::create_directory(Path("folder"));
    fs::create_directory(Path(".hiddenfolder"));
    struct Case {
        std::string path;
        BOOL any;
        BOOL filesOnly;
        BOOL isFolder;
    };
    // A leading dot hides an entry from Exists, also when a wildcard would match it, but IsFolder
    // still sees a hidden folder. Wildcards work only in Exists: fold?r finds the folder there,
    // while IsFolder takes the text literally and says no.
    const Case cases[] = {
        {Path("song.mp3"), TRUE, TRUE, FALSE},
        {m_dir + "\\song.mp3", TRUE, TRUE, FALSE},
        {Path("missing.mp3"), FALSE, FALSE, FALSE},
        {Path(".hidden.mp3"), FALSE, FALSE, FALSE},
        {Path("folder"), TRUE, FALSE, TRUE},
        {Path("folder/"), TRUE, FALSE, TRUE},
        {Path(".hiddenfolder"), FALSE, FALSE, TRUE},
        {Path("*.mp3"), TRUE, TRUE, FALSE},   // wildcard: the visible song qualifies
        {Path("*.MP3"), TRUE, TRUE, FALSE},
        {Path("fold?r"), TRUE, FALSE, FALSE},
        {Path("*.wav"), FALSE, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CCVFile::Exists(FromU8(c.path), FALSE), c.any);
        EXPECT_EQ(CCVFile::Exists(FromU8(c.path), TRUE), c.filesOnly);
        EXPECT_EQ(CCVFile::IsFolder(FromU8(c.path)), c.isFolder);
    }
}

TEST_F(FileTest, CreateFolderTree)
{
    EXPECT_EQ(CCVFile::CreateFolderTree(WPath("a/b/c")), 0);
    EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
    // An existing folder gives the same code as a blocked path further down, so the result alone
    // does not tell a caller which of the two happened.
    EXPECT_EQ(CCVFile::CreateFolderTree(WPath("a/b/c")), CV_ERR_CANNOT_OPEN); // exists already
    EXPECT_EQ(CCVFile::CreateFolderTree(FromU8(m_dir + "\\x\\y")), 0);
    EXPECT_TRUE(fs::is_directory(Path("x/y")));
    // Part of the tree exists already, so only the last level is made; the trailing separator adds
    // no empty level.
    EXPECT_EQ(CCVFile::CreateFolderTree(WPath("a/b/d/")), 0);
    EXPECT_TRUE(fs::is_directory(Path("a/b/d")));
    WriteFile(Path("file"), "x");
    EXPECT_EQ(CCVFile::CreateFolderTree(WPath("file/sub")), CV_ERR_CANNOT_OPEN); // a file in the way
    EXPECT_EQ(CCVFile::CreateFolderTree(u""), CV_ERR_CANNOT_OPEN);
}

TEST_F(FileTest, DeleteAndDeleteMatching)
{
    WriteFile(Path("a.tmp"), "1");
    EXPECT_EQ(CCVFile::Delete(WPath("a.tmp")), 0);
    EXPECT_FALSE(fs::exists(Path("a.tmp")));
    // Deleting a second time is an error, unlike DeleteMatching, where nothing to delete counts as
    // success.
    EXPECT_EQ(CCVFile::Delete(WPath("a.tmp")), CV_ERR_CANNOT_OPEN);
    fs::create_directory(Path("dir"));
    EXPECT_EQ(CCVFile::Delete(WPath("dir")), CV_ERR_CANNOT_OPEN);

    // Chosen so that each pattern below has a near miss: p10 has one character too many for p?,
    // keep.wav has another extension, and [x] looks like a character set.
    for (const char* name : {"p1.tmp", "p2.TMP", "p10.tmp", "keep.wav", "[x].tmp", "q.tmp"})
        WriteFile(Path(name), "x");
    fs::create_directory(Path("sub.tmp"));
    WriteFile(Path("sub.tmp/inner.tmp"), "x");

    EXPECT_EQ(CCVFile::DeleteMatching(FromU8(m_dir), u"*.none"), 0); // nothing matches
    EXPECT_EQ(CCVFile::DeleteMatching(WPath("missing-folder"), u"*"), 0);
    EXPECT_EQ(CCVFile::DeleteMatching(FromU8(m_dir), u"p?.tmp"), 0);
    // The question mark stands for exactly one character and case is ignored, so p1.tmp and p2.TMP
    // went but p10.tmp stayed.
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"[x].tmp", "dir", "keep.wav", "p10.tmp", "q.tmp", "sub.tmp"}));
    EXPECT_EQ(CCVFile::DeleteMatching(FromU8(m_dir), u"[x].tmp"), 0); // '[' is no set here
    // The pattern may carry a folder part of its own, here with a backslash.
    EXPECT_EQ(CCVFile::DeleteMatching(FromU8(m_dir), u"sub.tmp\\*.tmp"), 0);
    EXPECT_FALSE(fs::exists(Path("sub.tmp/inner.tmp")));
    EXPECT_EQ(CCVFile::DeleteMatching(FromU8(m_dir + "/"), u"*.tmp"), 0); // the folder is skipped
    // The last pattern took p10.tmp and q.tmp. The folder sub.tmp matches too but only files are
    // deleted.
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"dir", "keep.wav", "sub.tmp"}));
}

TEST_F(FileTest, DeleteMatchingStopsAtFileThatCannotBeDeleted)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may delete in a read-only folder";
    fs::create_directory(Path("ro"));
    WriteFile(Path("ro/a.tmp"), "x");
    ::chmod(Path("ro").c_str(), 0555);
    // Deleting a file needs write permission on its folder, not on the file, so mode 0555 makes
    // the deletion fail.
    EXPECT_EQ(CCVFile::DeleteMatching(WPath("ro"), u"*.tmp"), CV_ERR_CANNOT_OPEN);
    ::chmod(Path("ro").c_str(), 0755);
    // By now the folder is writable again, which TearDown needs in order to remove it.
    EXPECT_TRUE(fs::exists(Path("ro/a.tmp")));
}

TEST_F(FileTest, MoveRenamesWithoutReplacing)
{
    WriteFile(Path("a.bin"), "AAA");
    // The target comes first and the source second, as in Copy.
    EXPECT_EQ(CCVFile::Move(WPath("b.bin"), WPath("a.bin")), 0);
    EXPECT_FALSE(fs::exists(Path("a.bin")));
    EXPECT_EQ(ReadFile(Path("b.bin")), "AAA");

    WriteFile(Path("c.bin"), "CCC");
    // An existing target is refused and both files keep their contents, whereas Copy overwrites.
    EXPECT_EQ(CCVFile::Move(WPath("b.bin"), WPath("c.bin")), CV_ERR_FAIL); // the target exists
    EXPECT_EQ(ReadFile(Path("b.bin")), "AAA");
    EXPECT_EQ(ReadFile(Path("c.bin")), "CCC");
    EXPECT_EQ(CCVFile::Move(WPath("d.bin"), WPath("missing.bin")), CV_ERR_FAIL);

    fs::create_directory(Path("folder"));
    EXPECT_EQ(CCVFile::Move(WPath("folder2"), WPath("folder")), 0); // folders move within a file system
    EXPECT_TRUE(fs::is_directory(Path("folder2")));
}

TEST_F(FileTest, MoveAcrossFileSystemsCopies)
{
    // /dev/shm is a separate tmpfs on most Linux systems; skip where it is the same file system.
    struct stat a {}, b {};
    // The device numbers tell whether the two folders lie on different file systems; a failed stat
    // also leads to the skip.
    if (::stat("/dev/shm", &b) != 0 || ::stat(m_dir.c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    // The process id keeps test runs at the same time from using each other's file.
    const std::string other = "/dev/shm/cvfile-move-" + std::to_string(::getpid());
    WriteFile(other, std::string(100000, 'm'));
    ::chmod(other.c_str(), 0640);
    // A rename cannot cross file systems, so the data has to be copied and the source then
    // deleted.
    EXPECT_EQ(CCVFile::Move(WPath("moved.bin"), FromU8(other)), 0);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(ReadFile(Path("moved.bin")), std::string(100000, 'm'));
    struct stat st {};
    ASSERT_EQ(::stat(Path("moved.bin").c_str(), &st), 0);
    // The copy is a new file, so the source's permissions have to be set on it explicitly; a
    // rename would have kept them anyway.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    WriteFile(other, "second");
    EXPECT_EQ(CCVFile::Move(WPath("moved.bin"), FromU8(other)), CV_ERR_FAIL); // no replacing across either
    EXPECT_EQ(ReadFile(Path("moved.bin")), std::string(100000, 'm'));
    EXPECT_EQ(ReadFile(other), "second");
    // The refused move must not leave a partial copy beside the target.
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"moved.bin"}));
    // This file lies outside the test folder, so TearDown would not remove it.
    fs::remove(other);
}

TEST_F(FileTest, CopyOverwritesAtomically)
{
    // The pattern repeats every 251 bytes, which does not divide the usual buffer sizes, so a
    // block that is swapped or written twice shows in the comparison.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i % 251);
    WriteFile(Path("src.bin"), big);
    ::chmod(Path("src.bin").c_str(), 0604);
    WriteFile(Path("dst.bin"), "old");

    EXPECT_EQ(CCVFile::Copy(WPath("dst.bin"), WPath("src.bin")), 0);
    EXPECT_EQ(ReadFile(Path("dst.bin")), big);
    struct stat st {};
    ASSERT_EQ(::stat(Path("dst.bin").c_str(), &st), 0);
    // The target existed with a mode of its own, but it takes over the source's.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFile(Path("src.bin")), big);

    WriteFile(Path("empty.bin"), "");
    // A source without a single byte must still replace the old content.
    EXPECT_EQ(CCVFile::Copy(WPath("dst.bin"), WPath("empty.bin")), 0);
    EXPECT_EQ(ReadFile(Path("dst.bin")), "");
    // Opening the target for writing in the ordinary way would empty the source before it was
    // read.
    EXPECT_EQ(CCVFile::Copy(WPath("src.bin"), WPath("src.bin")), 0); // onto itself: unchanged
    EXPECT_EQ(ReadFile(Path("src.bin")), big);
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"dst.bin", "empty.bin", "src.bin"}));
}

TEST_F(FileTest, FailedCopyLeavesOldTarget)
{
    WriteFile(Path("dst.bin"), "old");
    fs::create_directory(Path("folder"));
    struct Case {
        const char* name;
        std::string target;
        std::string source;
    };
    // In the last two cases dst.bin is the source, so the check on its content holds for all four:
    // as a target it was not replaced, as a source not harmed.
    const Case cases[] = {
        {"missing source", Path("dst.bin"), Path("missing.bin")},
        {"source is a folder", Path("dst.bin"), Path("folder")},
        {"target folder missing", Path("nofolder/dst.bin"), Path("dst.bin")},
        {"target is a folder", Path("folder"), Path("dst.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CCVFile::Copy(FromU8(c.target), FromU8(c.source)), CV_ERR_FAIL);
        EXPECT_EQ(ReadFile(Path("dst.bin")), "old");
        EXPECT_TRUE(fs::is_directory(Path("folder")));
        EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"dst.bin", "folder"}));
        // A copy onto a folder must not end up as a file inside it either.
        EXPECT_TRUE(fs::is_empty(Path("folder")));
    }
}

TEST_F(FileTest, IsDiskSpaceLow)
{
    // The file need not exist; the free space is that of the folder it would go into.
    const std::string file = Path("x.bin");
    struct Case {
        std::string path;
        INT64 needed;
        BOOL expected;
    };
    // TRUE is given only when the free space is known and too small. Without a folder part, or
    // with a folder that is missing, the answer is FALSE even for an enormous need, so FALSE does
    // not promise that there is room.
    const Case cases[] = {
        {file, 0, FALSE},
        {file, 1 << 20, FALSE},
        {file, INT64(1) << 62, TRUE}, // more than any disk here
        {file, -5, FALSE},
        {"x.bin", INT64(1) << 62, FALSE},                 // no folder part
        {Path("missing/x.bin"), INT64(1) << 62, FALSE},   // the folder cannot be asked
        {m_dir + "\\x.bin", INT64(1) << 62, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.needed));
        EXPECT_EQ(IsDiskSpaceLow(Utf8ToUtf16(c.path).c_str(), c.needed), c.expected);
    }
    // A null path also counts as unknown and gives FALSE.
    EXPECT_FALSE(IsDiskSpaceLow(nullptr, INT64(1) << 62));
}

// ---------------------------------------------------------------- CAtomicFileWriter

TEST_F(FileTest, AtomicWriterReplacesTarget)
{
    WriteFile(Path("settings.dat"), "old content");
    ::chmod(Path("settings.dat").c_str(), 0600);
    CAtomicFileWriter writer;
    ASSERT_EQ(writer.Open(WPath("settings.dat")), S_OK);
    const std::string tempName = fs::path(writer.GetTempPath()).filename().string();
    // The temporary name is the target's name, a dot, a varying part and .tmp.
    EXPECT_EQ(tempName.rfind("settings.dat.", 0), 0u);
    EXPECT_EQ(tempName.substr(tempName.size() - 4), ".tmp");
    // It must lie in the target's own folder, since only a rename within one file system can
    // replace the target in a single step.
    EXPECT_EQ(fs::path(writer.GetTempPath()).parent_path(), fs::path(m_dir));
    // A writer handles one file at a time. The refused second Open leaves the first one usable, as
    // the writes below show.
    EXPECT_EQ(writer.Open(WPath("settings.dat")), E_UNEXPECTED);

    writer.LimitWriteChunk(7); // every write call is short; the writer continues
    ASSERT_EQ(writer.Write("new ", 4), S_OK);
    // With a limit of 7 these 22 bytes take four system calls: 7, 7, 7 and 1.
    ASSERT_EQ(writer.Write("content that is longer", 22), S_OK);
    // A null buffer is accepted when the length is zero.
    ASSERT_EQ(writer.Write(nullptr, 0), S_OK);
    EXPECT_EQ(ReadFile(Path("settings.dat")), "old content"); // untouched until Commit
    EXPECT_EQ(writer.Commit(), S_OK);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(ReadFile(Path("settings.dat")), "new content that is longer");
    struct stat st {};
    ASSERT_EQ(::stat(Path("settings.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u); // the replaced file's permissions are kept
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"settings.dat"}));
    // Commit closes the writer, so further calls are refused until the next Open.
    EXPECT_EQ(writer.Write("x", 1), E_UNEXPECTED);
    EXPECT_EQ(writer.Commit(), E_UNEXPECTED);
}

TEST_F(FileTest, AtomicWriterCreatesNewTargetAndKeepExisting)
{
    {
        CAtomicFileWriter writer;
        ASSERT_EQ(writer.Open(FromU8(m_dir + "\\new.dat")), S_OK);
        ASSERT_EQ(writer.Write("abc", 3), S_OK);
        // With no file in the way, this mode behaves like the normal one.
        EXPECT_EQ(writer.Commit(CAtomicFileWriter::CommitMode::KeepExisting), S_OK);
    }
    EXPECT_EQ(ReadFile(Path("new.dat")), "abc");
    {
        CAtomicFileWriter writer;
        ASSERT_EQ(writer.Open(WPath("new.dat")), S_OK);
        ASSERT_EQ(writer.Write("xyz", 3), S_OK);
        // The existing file is noticed at Commit and not at Open, so all the data has been written
        // by then and the temporary file has to be removed again.
        EXPECT_EQ(writer.Commit(CAtomicFileWriter::CommitMode::KeepExisting), CAtomicFileWriter::kHrFileExists);
    }
    EXPECT_EQ(ReadFile(Path("new.dat")), "abc");
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"new.dat"}));
}

TEST_F(FileTest, AtomicWriterAbortAndDestructorLeaveTarget)
{
    WriteFile(Path("t.dat"), "old");
    {
        CAtomicFileWriter writer;
        ASSERT_EQ(writer.Open(WPath("t.dat")), S_OK);
        ASSERT_EQ(writer.Write("new", 3), S_OK);
        // Shows that a temporary file really existed, so that its absence afterwards means
        // something.
        EXPECT_TRUE(fs::exists(writer.GetTempPath()));
    } // destroyed without Commit
    EXPECT_EQ(ReadFile(Path("t.dat")), "old");
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"t.dat"}));

    CAtomicFileWriter writer;
    ASSERT_EQ(writer.Open(WPath("t.dat")), S_OK);
    ASSERT_EQ(writer.Write("new", 3), S_OK);
    writer.Abort();
    // A second Abort has nothing left to do and must be harmless.
    writer.Abort();
    EXPECT_EQ(ReadFile(Path("t.dat")), "old");
    EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"t.dat"}));
    // The writer can be used again after an abort.
    ASSERT_EQ(writer.Open(WPath("t.dat")), S_OK);
    ASSERT_EQ(writer.Write("again", 5), S_OK);
    EXPECT_EQ(writer.Commit(), S_OK);
    EXPECT_EQ(ReadFile(Path("t.dat")), "again");
}

TEST_F(FileTest, AtomicWriterOpenFailures)
{
    CAtomicFileWriter writer;
    // A missing folder has a code of its own, while a path without a file name is a wrong
    // argument.
    EXPECT_EQ(writer.Open(WPath("missing/t.dat")), CAtomicFileWriter::kHrPathNotFound);
    EXPECT_EQ(writer.Open(WPath("dir/")), E_INVALIDARG);
    // A failed Open leaves the writer closed.
    EXPECT_EQ(writer.Write("x", 1), E_UNEXPECTED);
    // A name at the file system's limit still gets a temporary name that fits.
    const std::string longName(250, 'n');
    // With 250 characters there is no room for the usual additions under the common limit of 255
    // bytes, so the temporary name has to shorten the target's. The final name stays whole.
    ASSERT_EQ(writer.Open(WPath(longName)), S_OK);
    ASSERT_EQ(writer.Write("x", 1), S_OK);
    EXPECT_EQ(writer.Commit(), S_OK);
    EXPECT_EQ(ReadFile(Path(longName)), "x");
}

// Each step of the write failing in turn: a clean failure with the old target intact and no
// temporary file left, except for the folder sync, which comes after the rename.
TEST_F(FileTest, AtomicWriterEveryStepFailingInTurn)
{
    using Step = CAtomicFileWriter::Step;
    // nth tells which call of the step fails, counted from 1, and replaced tells whether the
    // target has the new content in spite of the error.
    struct Case {
        const char* name;
        Step step;
        int nth;
        int error;
        HRESULT expected;
        bool replaced;
    };
    // The same system error leads to the same result whichever step it hits: ENOSPC is disk full
    // for a write and for the close, EIO is a write fault throughout.
    const Case cases[] = {
        {"create", Step::Create, 1, EACCES, E_ACCESSDENIED, false},
        {"first write, disk full", Step::Write, 1, ENOSPC, CAtomicFileWriter::kHrDiskFull, false},
        {"third write, disk full", Step::Write, 3, ENOSPC, CAtomicFileWriter::kHrDiskFull, false},
        {"write, I/O error", Step::Write, 2, EIO, CAtomicFileWriter::kHrWriteFault, false},
        {"sync", Step::Sync, 1, EIO, CAtomicFileWriter::kHrWriteFault, false},
        {"close", Step::Close, 1, ENOSPC, CAtomicFileWriter::kHrDiskFull, false},
        {"rename", Step::Rename, 1, EACCES, E_ACCESSDENIED, false},
        {"folder sync", Step::SyncFolder, 1, EIO, CAtomicFileWriter::kHrWriteFault, true},
    };
    const std::string content(1000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("t.dat"), "old");
        CAtomicFileWriter writer;
        // Set before Open, because the create step already happens inside it.
        writer.InjectFault(c.step, c.error, c.nth);
        // The 1000 bytes go out as 300, 300, 300 and 100, so the fault on the third write comes
        // when 600 bytes are already in the temporary file.
        writer.LimitWriteChunk(300); // four write calls
        HRESULT hr = writer.Open(WPath("t.dat"));
        if (SUCCEEDED(hr)) {
            hr = writer.Write(content.data(), content.size());
            if (c.step == Step::Write) {
                EXPECT_EQ(hr, c.expected);
                // Later writes must not succeed after a gap, or a file with missing data could be
                // committed.
                EXPECT_EQ(writer.Write("more", 4), c.expected); // the first failure sticks
            }
            // Faults in sync, close, rename and folder sync show only here. After a failed write,
            // Commit repeats that error and renames nothing.
            hr = writer.Commit();
        }
        EXPECT_EQ(hr, c.expected);
        // After a failed folder sync the new content is in place and only its survival of a power
        // loss is uncertain, so an error from Commit does not always mean that the old file is
        // still there.
        EXPECT_EQ(ReadFile(Path("t.dat")), c.replaced ? content : "old");
        EXPECT_EQ(Listing(m_dir), (std::vector<std::string>{"t.dat"}));
    }
}

// A real full disk (and a read-only file system): a 64 KiB tmpfs, where root may mount one.
class SmallTmpfsTest : public FileTest {
protected:
    void SetUp() override
    {
        // The base has to run first, since the mount point is created inside its folder.
        FileTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small tmpfs";
        m_mount = Path("small");
        fs::create_directory(m_mount);
        if (::mount("tmpfs", m_mount.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "mount failed: " << std::strerror(errno);
        // Set only after the mount succeeded, so TearDown unmounts nothing that was never mounted;
        // it also runs when the test was skipped.
        m_mounted = true;
    }
    // Unmounts before the base deletes the folder, as a mount point in use cannot be removed.
    // Detaching works even if a file on it is still open.
    void TearDown() override
    {
        if (m_mounted)
            ::umount2(m_mount.c_str(), MNT_DETACH);
        FileTest::TearDown();
    }
    std::string m_mount;
    bool m_mounted = false;
};

TEST_F(SmallTmpfsTest, WriterReportsDiskFullAndKeepsOldTarget)
{
    const std::string target = m_mount + "/t.dat";
    WriteFile(target, "old");
    // Four times the size of the file system, so the write fails partway through and not at its
    // first byte.
    const std::string big(256 * 1024, 'b');
    CAtomicFileWriter writer;
    ASSERT_EQ(writer.Open(FromU8(target)), S_OK);
    HRESULT hr = writer.Write(big.data(), big.size());
    EXPECT_EQ(hr, CAtomicFileWriter::kHrDiskFull);
    // Commit returns the write's error, so a caller that checks only Commit still learns that the
    // disk was full.
    EXPECT_EQ(writer.Commit(), CAtomicFileWriter::kHrDiskFull);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Listing(m_mount), (std::vector<std::string>{"t.dat"}));

    // A small file still fits afterwards: the partial temporary file was freed.
    ASSERT_EQ(writer.Open(FromU8(target)), S_OK);
    ASSERT_EQ(writer.Write("new", 3), S_OK);
    EXPECT_EQ(writer.Commit(), S_OK);
    EXPECT_EQ(ReadFile(target), "new");
}

TEST_F(SmallTmpfsTest, CopyAndWriteOnFullDisk)
{
    const std::string big(256 * 1024, 'c');
    // The source lies outside the small file system; only the copy runs out of space.
    WriteFile(Path("big.bin"), big);
    const std::string target = m_mount + "/copy.bin";
    WriteFile(target, "old");
    // Copy reports only a general failure here, without the disk-full code that the writer gives.
    EXPECT_EQ(CCVFile::Copy(FromU8(target), WPath("big.bin")), CV_ERR_FAIL);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Listing(m_mount), (std::vector<std::string>{"copy.bin"}));

    CCVFile file;
    ASSERT_EQ(file.Open(FromU8(m_mount + "/plain.bin"), CCVFile::modeWrite), 0);
    // CCVFile writes straight into the file and not into a temporary one. The failed write shows
    // in this result only; Close still returns TRUE.
    EXPECT_FALSE(file.Write(big.data(), UINT(big.size()))); // ENOSPC
    EXPECT_EQ(file.Close(), TRUE);
}

TEST_F(SmallTmpfsTest, DeleteMatchingStopsOnReadOnlyFileSystem)
{
    WriteFile(m_mount + "/a.tmp", "a");
    WriteFile(m_mount + "/b.tmp", "b");
    // A read-only mount stops root as well, which permission bits do not, so this covers the case
    // that the earlier test skips for root.
    ASSERT_EQ(::mount("tmpfs", m_mount.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
    EXPECT_EQ(CCVFile::DeleteMatching(FromU8(m_mount), u"*.tmp"), CV_ERR_CANNOT_OPEN);
    EXPECT_EQ(CCVFile::Delete(FromU8(m_mount + "/a.tmp")), CV_ERR_CANNOT_OPEN);
    // Both files are still there after the failed deletions.
    EXPECT_EQ(Listing(m_mount), (std::vector<std::string>{"a.tmp", "b.tmp"}));
}

TEST(EngineFolders, CompanyEngineAndCrashFoldersNest)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = old ? old : "";
    // The space in the path shows that it is used as it is, without quoting or splitting.
    setenv("XDG_DATA_HOME", "/tmp/xdg data", 1);
    CCVString company, engine, crash;
    GetCompanyDataFolder(&company);
    GetEngineDataFolder(&engine);
    GetCrashDumpFolder(&crash);
    // The environment belongs to the whole process, so it is put back before the checks. A
    // variable that was not set is removed again and not left behind as an empty one.
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    // Each folder is the one before with one more level, so all three move together when the base
    // folder changes.
    EXPECT_EQ(U8(company), "/tmp/xdg data/Corvantide Technology");
    EXPECT_EQ(U8(engine), "/tmp/xdg data/Corvantide Technology/Corvantide Engine Sprint 7");
    EXPECT_EQ(U8(crash), "/tmp/xdg data/Corvantide Technology/Corvantide Engine Sprint 7/crash");
}

} // namespace
