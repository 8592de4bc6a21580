/*
 * Drives a settings store through its public functions, then checks the binary image format behind
 * it. The store functions take no handle: open, read, write and close share one current key, so
 * the fixture opens a key in a fresh folder before the test body and closes it afterwards. Typed
 * writes go to a single Settings file per product, and tests check them either through the typed
 * readers or by parsing the file's bytes directly, which shows the records themselves. The damage
 * and concurrency tests work on that same file. The format tests at the end need no key and edit
 * images in memory, resealing the checksum when a later check is the target.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CAtomicFileWriter.h"
#include "CCVData.h"
#include "CCVString.h"
#include "SettingsFile.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

// KeyFolder() and the config home test spell this name out again in their paths, so a change here
// has to be made there too.
constexpr char16_t kProduct[] = u"Corvantide Engine Sprint 7";

// A file that cannot be opened gives an empty string rather than an error, so a missing file and a
// zero-length one look the same to callers.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns void because ASSERT_TRUE needs it. A fatal failure ends this helper but not the calling
// test.
void WriteFileBytes(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good());
}

// Goes round the store's readers and parses what is on disk. That exposes things a lookup by name
// hides, such as a second record for one name or the stored spelling.
std::vector<SETTINGS_VALUE> ParseFile(const std::string& path, int* result)
{
    const std::string bytes = ReadFileBytes(path);
    std::vector<SETTINGS_VALUE> values;
    *result = SettingsFileParse(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), &values);
    return values;
}

std::u16string Repeat(char16_t ch, size_t count)
{
    return std::u16string(count, ch);
}

// Neighbouring bytes differ, so shifted or truncated data fails a comparison. The sum wraps at
// 256: seed 1 gives 1, 8, 15, 22, and the sequence repeats after 256 bytes because 7 is odd.
std::vector<BYTE> Pattern(size_t size, BYTE seed)
{
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = BYTE(seed + i * 7);
    return bytes;
}

int WriteBlob(const char16_t* name, const std::vector<BYTE>& bytes)
{
    CCVData* data = new CCVData(ULONG(bytes.size()), bytes.data());
    const int result = WriteSettingBinary(name, *data);
    // Drops the reference that came with new; the helper keeps no hold on the object after the
    // write.
    data->Release();
    return result;
}

// The blob's bytes; nullopt when the reader returned NULL.
std::optional<std::vector<BYTE>> ReadBlob(const char16_t* name)
{
    CCVData* data = ReadSettingBinary(name);
    if (data == nullptr)
        return std::nullopt;
    // The bytes are copied out before Release, since the pointer belongs to the object being given
    // up.
    std::vector<BYTE> bytes(data->GetBytes(), data->GetBytes() + data->GetSize());
    data->Release();
    return bytes;
}

// Saves and restores one environment variable.
class CEnvVar {
public:
    explicit CEnvVar(const char* name) : m_name(name)
    {
        const char* value = std::getenv(name);
        // Copied into a string because the pointer from getenv may stop being valid once the
        // variable is set again. An unset variable leaves m_value empty, which is different from a
        // variable set to an empty string.
        if (value)
            m_value = value;
    }
    ~CEnvVar()
    {
        if (m_value)
            setenv(m_name, m_value->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Just the pointer is stored, so the name must outlive the object. The fixture passes string
    // literals.
    const char* m_name;
    std::optional<std::string> m_value;
};

// Each test gets its own configuration folder and the key of kProduct opened in it.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        // An empty CV_TEST_TMP counts as unset.
        const fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        // mkdtemp replaces the six X characters in place, which is why the template is a writable
        // string and m_dir is taken from it afterwards.
        std::string templ = (root / "settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        // Has to come before the open, which derives the key's folder from this variable. With the
        // two swapped, the test would work on the user's real settings.
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        ASSERT_EQ(OpenSettingsKey(kProduct), 0);
    }
    void TearDown() override
    {
        // The key is closed before its folder is deleted. The error_code overload keeps a failed
        // cleanup from throwing.
        CloseSettingsKey();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string KeyFolder() const { return m_dir + "/Corvantide Technology/Corvantide Engine Sprint 7"; }
    std::string KeyFile() const { return KeyFolder() + "/Settings"; }

    // Close and open again, so that values can only come from the file.
    void Reopen()
    {
        CloseSettingsKey();
        ASSERT_EQ(OpenSettingsKey(kProduct), 0);
    }

    // Members are constructed before SetUp runs and destroyed after TearDown, so both variables
    // are saved before a test changes them and restored once the key is closed.
    CEnvVar m_savedXdg{"XDG_CONFIG_HOME"};
    CEnvVar m_savedHome{"HOME"};
    std::string m_dir;
};

// ---- Opening and closing the key ----

TEST_F(SettingsTest, OpenCreatesAnEmptyFileAtTheKeyPath)
{
    int result = 1;
    // SetUp has already opened the key and nothing has been written since. SETTINGSFILE_OK with no
    // values therefore means that opening alone leaves a well-formed image with zero records.
    const std::vector<SETTINGS_VALUE> values = ParseFile(KeyFile(), &result);
    EXPECT_EQ(result, SETTINGSFILE_OK);
    EXPECT_TRUE(values.empty());
}

TEST_F(SettingsTest, ProductNameWithBackslashesIsNestedFolders)
{
    // The fixture's key is still open here. Opening another one switches to it without an explicit
    // close.
    ASSERT_EQ(OpenSettingsKey(u"Vendor\\Product"), 0);
    ASSERT_EQ(WriteSettingDword(u"Level", 3), 0);
    EXPECT_TRUE(fs::is_regular_file(m_dir + "/Corvantide Technology/Vendor/Product/Settings"));
    EXPECT_EQ(ReadSettingDword(u"Level", 0), 3u);
}

TEST_F(SettingsTest, BadProductNamesFailAndLeaveNoKeyOpen)
{
    // Besides null, empty and dot names, the list covers a forward slash, an empty component in
    // the middle, at the end and at the start, and a ".." between two good components.
    const char16_t* const names[] = {nullptr, u"", u".", u"..", u"a/b", u"A\\\\B", u"A\\", u"\\A", u"A\\..\\B"};
    for (const char16_t* name : names) {
        SCOPED_TRACE(name ? Utf16ToUtf8(name) : "NULL");
        // Needed in every round, because the failed open of the round before left no key open.
        ASSERT_EQ(OpenSettingsKey(kProduct), 0);
        ASSERT_EQ(WriteSettingDword(u"Kept", 1), 0);
        EXPECT_EQ(OpenSettingsKey(name), -1);
        // The old key was given up: reads fall back, writes fail.
        EXPECT_EQ(ReadSettingDword(u"Kept", 9), 9u);
        EXPECT_EQ(WriteSettingDword(u"Kept", 2), -1);
    }
}

TEST_F(SettingsTest, KeyFileThatIsAFolderCannotBeOpened)
{
    CloseSettingsKey();
    // The file from SetUp must go first, as a folder cannot be created at a path that a file
    // occupies.
    fs::remove(KeyFile());
    fs::create_directory(KeyFile());
    EXPECT_EQ(OpenSettingsKey(kProduct), -1);
}

TEST_F(SettingsTest, ReadOnlyKeyReadsValuesAndWritesNothing)
{
    ASSERT_EQ(WriteSettingString(u"Server", u"ftp.example.org"), 0);
    ASSERT_EQ(OpenSettingsKeyReadOnly(kProduct), 0);
    EXPECT_EQ(std::u16string(ReadSettingString(u"Server", u"").View()), u"ftp.example.org");
    // Comparing the whole file before and after shows that the refused write changed nothing, not
    // just that it returned -1.
    const std::string before = ReadFileBytes(KeyFile());
    EXPECT_EQ(WriteSettingDword(u"Level", 3), -1);
    EXPECT_EQ(ReadFileBytes(KeyFile()), before);
    EXPECT_EQ(GetSettingsCompanyFolder(), m_dir + "/Corvantide Technology");

    // A product without a key is not created: the open fails and no key is held.
    EXPECT_EQ(OpenSettingsKeyReadOnly(u"Other Product"), -1);
    EXPECT_FALSE(fs::exists(m_dir + "/Corvantide Technology/Other Product"));
    // The failed open also gave up the read-only key held before it, so the stored server name is
    // no longer found and the default comes back.
    EXPECT_EQ(std::u16string(ReadSettingString(u"Server", u"none").View()), u"none");
    EXPECT_EQ(OpenSettingsKeyReadOnly(u".."), -1);

    // Opening it for writing again makes it writable.
    ASSERT_EQ(OpenSettingsKey(kProduct), 0);
    EXPECT_EQ(WriteSettingDword(u"Level", 3), 0);
}

TEST_F(SettingsTest, UnsetOrRelativeConfigHomeMeansDotConfigInHome)
{
    const std::string home = m_dir + "/home";
    fs::create_directories(home);
    // HOME is moved into the test folder so that the fallback path does not touch the real home.
    // m_savedHome puts it back.
    setenv("HOME", home.c_str(), 1);
    // The cast gives all three elements the type const char*; a bare nullptr would keep the list's
    // element type from being deduced.
    for (const char* xdg : {"", "relative/config", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(xdg ? xdg : "unset");
        if (xdg)
            setenv("XDG_CONFIG_HOME", xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        ASSERT_EQ(OpenSettingsKey(kProduct), 0);
        EXPECT_TRUE(fs::is_regular_file(home + "/.config/Corvantide Technology/Corvantide Engine Sprint 7/Settings"));
        CloseSettingsKey();
        // Removing the folder makes each round create the file anew. Otherwise the file from the
        // first round would satisfy the check in the later ones.
        fs::remove_all(home + "/.config");
    }
}

TEST_F(SettingsTest, ClosedKeyReadsDefaultsAndRefusesWrites)
{
    ASSERT_EQ(WriteSettingDword(u"Number", 5), 0);
    ASSERT_EQ(WriteSettingString(u"Text", u"abc"), 0);
    ASSERT_EQ(WriteBlob(u"Blob", Pattern(4, 1)), 0);
    CloseSettingsKey();

    // The defaults differ from what was stored (11 against 5, FALSE against a non-zero number), so
    // a value leaking from the closed key would be noticed.
    EXPECT_EQ(ReadSettingDword(u"Number", 11), 11u);
    EXPECT_EQ(ReadSettingBool(u"Number", false), FALSE);
    EXPECT_TRUE(ReadSettingString(u"Text", u"def").Equals(u"def"));
    EXPECT_FALSE(ReadBlob(u"Blob").has_value());

    EXPECT_EQ(WriteSettingBool(u"Flag", true), -1);
    EXPECT_EQ(WriteSettingDword(u"Number", 6), -1);
    EXPECT_EQ(WriteSettingString(u"Text", u"x"), -1);
    EXPECT_EQ(WriteBlob(u"Blob", Pattern(4, 2)), -1);

    // Nothing was written while closed.
    ASSERT_EQ(OpenSettingsKey(kProduct), 0);
    // The refused write tried to store 6, so reading 5 shows that it left no trace.
    EXPECT_EQ(ReadSettingDword(u"Number", 0), 5u);
}

// ---- Typed values ----

TEST_F(SettingsTest, TypedValuesSurviveClosingAndReopening)
{
    const std::u16string longest = Repeat(u'x', kSettingsMaxStringLength);
    // Mixes a two-byte and a three-byte UTF-8 character with one outside the basic plane, which
    // takes a surrogate pair in UTF-16. Handling code units one by one would damage the last.
    const std::u16string beyondBmp = u"Tr\u00e4ck \U0001F3B5 \u6f22";
    const std::vector<BYTE> largest = Pattern(kSettingsMaxBinaryBytes, 3);

    ASSERT_EQ(WriteSettingBool(u"On", true), 0);
    ASSERT_EQ(WriteSettingBool(u"Off", false), 0);
    ASSERT_EQ(WriteSettingDword(u"Zero", 0), 0);
    ASSERT_EQ(WriteSettingDword(u"Max", 0xFFFFFFFFu), 0);
    ASSERT_EQ(WriteSettingDword(u"Talk Over Attenuation", 1200), 0);
    ASSERT_EQ(WriteSettingString(u"Empty", u""), 0);
    // A null string is stored as an empty one. It reads back as "" and not as the default, so the
    // value does exist.
    ASSERT_EQ(WriteSettingString(u"Null", nullptr), 0);
    ASSERT_EQ(WriteSettingString(u"Longest", longest.c_str()), 0);
    ASSERT_EQ(WriteSettingString(u"Title", beyondBmp.c_str()), 0);
    ASSERT_EQ(WriteBlob(u"No Bytes", {}), 0);
    ASSERT_EQ(WriteBlob(u"Output Configuration", largest), 0);
    Reopen();

    // Every default below differs from the stored value. A reader that merely fell back to its
    // default would fail.
    EXPECT_EQ(ReadSettingBool(u"On", false), TRUE);
    EXPECT_EQ(ReadSettingBool(u"Off", true), FALSE);
    EXPECT_EQ(ReadSettingDword(u"Zero", 9), 0u);
    EXPECT_EQ(ReadSettingDword(u"Max", 9), 0xFFFFFFFFu);
    EXPECT_EQ(ReadSettingDword(u"Talk Over Attenuation", 9), 1200u);
    EXPECT_TRUE(ReadSettingString(u"Empty", u"default").Equals(u""));
    EXPECT_TRUE(ReadSettingString(u"Null", u"default").Equals(u""));
    EXPECT_TRUE(ReadSettingString(u"Longest", u"default").Equals(longest.c_str()));
    EXPECT_TRUE(ReadSettingString(u"Title", u"default").Equals(beyondBmp.c_str()));
    // An empty blob is a value of its own: the result is an empty vector, while a missing blob
    // would give nullopt.
    EXPECT_EQ(ReadBlob(u"No Bytes"), std::vector<BYTE>{});
    EXPECT_EQ(ReadBlob(u"Output Configuration"), largest);
}

// A value read through a reader of another type, or too long for its reader.
struct MISMATCH_CASE {
    // Becomes part of the generated test name, so it has to be unique in the table and made of
    // letters and digits.
    const char* id;
    DWORD writtenType;
    size_t size; // string: code units; binary: bytes
    // Used for the DWORD type alone, where size is ignored in turn.
    DWORD dwordValue;
};

// SettingsTest has no parameter of its own, so WithParamInterface is mixed in to make GetParam()
// available next to the fixture.
class SettingsMismatchTest : public SettingsTest, public ::testing::WithParamInterface<MISMATCH_CASE> {};

TEST_P(SettingsMismatchTest, ReadersGiveTheirOwnDefaults)
{
    const MISMATCH_CASE& c = GetParam();
    const char16_t* name = u"Value";
    switch (c.writtenType) {
    case SETTING_TYPE_DWORD:
        ASSERT_EQ(WriteSettingDword(name, c.dwordValue), 0);
        break;
    case SETTING_TYPE_STRING:
        // The text consists of digits on purpose. If a reader converted text to numbers, "777"
        // would come back as 777 instead of the default 4242.
        ASSERT_EQ(WriteSettingString(name, Repeat(u'7', c.size).c_str()), 0);
        break;
    default:
        ASSERT_EQ(WriteBlob(name, Pattern(c.size, 0x30)), 0);
        break;
    }
    Reopen();

    const bool isDword = c.writtenType == SETTING_TYPE_DWORD;
    const bool isString = c.writtenType == SETTING_TYPE_STRING;
    const bool isBinary = c.writtenType == SETTING_TYPE_BINARY;
    EXPECT_EQ(ReadSettingDword(name, 4242), isDword ? c.dwordValue : 4242u);
    // The bool reader accepts DWORD values: 7 reads as TRUE and 0 as FALSE. Checking with both
    // defaults rules out a pass by coincidence when the types do not match.
    EXPECT_EQ(ReadSettingBool(name, true), isDword ? (c.dwordValue != 0 ? TRUE : FALSE) : TRUE);
    EXPECT_EQ(ReadSettingBool(name, false), isDword ? (c.dwordValue != 0 ? TRUE : FALSE) : FALSE);
    // The limit applies to reading. The write above must succeed at any size in the table, and a
    // string over the limit then reads as the default, not as a shortened text.
    const bool stringFits = isString && c.size <= size_t(kSettingsMaxStringLength);
    EXPECT_TRUE(ReadSettingString(name, u"fallback").Equals(stringFits ? Repeat(u'7', c.size).c_str() : u"fallback"));
    const bool blobFits = isBinary && c.size <= kSettingsMaxBinaryBytes;
    EXPECT_EQ(ReadBlob(name).has_value(), blobFits);
    EXPECT_EQ(ReadSettingDword(u"Missing", 17), 17u);
    EXPECT_EQ(ReadSettingBool(u"Missing", true), TRUE);
    // A null default is accepted and comes back as an empty string.
    EXPECT_TRUE(ReadSettingString(u"Missing", nullptr).Equals(u""));
    EXPECT_FALSE(ReadBlob(u"Missing").has_value());
}

// Expected results are worked out from the limit constants, not listed here. If a limit changes,
// the cases still pass, but the neighbouring sizes 259/260 and 1092/1093 test a boundary only
// while it lies between them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsMismatchTest,
    ::testing::Values(MISMATCH_CASE{"DwordSeven", SETTING_TYPE_DWORD, 0, 7}, //
                      MISMATCH_CASE{"DwordZero", SETTING_TYPE_DWORD, 0, 0},
                      MISMATCH_CASE{"NumericText", SETTING_TYPE_STRING, 3, 0},
                      MISMATCH_CASE{"Text259", SETTING_TYPE_STRING, 259, 0},
                      MISMATCH_CASE{"Text260", SETTING_TYPE_STRING, 260, 0},
                      MISMATCH_CASE{"Text300", SETTING_TYPE_STRING, 300, 0},
                      MISMATCH_CASE{"FourBytes", SETTING_TYPE_BINARY, 4, 0},
                      MISMATCH_CASE{"Blob1092", SETTING_TYPE_BINARY, 1092, 0},
                      MISMATCH_CASE{"Blob1093", SETTING_TYPE_BINARY, 1093, 0}),
    [](const ::testing::TestParamInfo<MISMATCH_CASE>& info) { return std::string(info.param.id); });

TEST_F(SettingsTest, RewritingAValueReplacesItsTypeAndKeepsOneRecord)
{
    ASSERT_EQ(WriteSettingDword(u"Default Transition", 4), 0);
    ASSERT_EQ(WriteSettingString(u"DEFAULT TRANSITION", u"Cut"), 0);
    // Names compare without regard to ASCII case, as registry value names do.
    EXPECT_EQ(ReadSettingDword(u"default transition", 0), 0u);
    EXPECT_TRUE(ReadSettingString(u"default transition", u"").Equals(u"Cut"));

    int result = 1;
    // The readers would find one match even if two records existed, so the record count is taken
    // from the file itself.
    const std::vector<SETTINGS_VALUE> values = ParseFile(KeyFile(), &result);
    ASSERT_EQ(result, SETTINGSFILE_OK);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, u"Default Transition"); // the first spelling is kept
    EXPECT_EQ(values[0].type, SETTING_TYPE_STRING);
}

TEST_F(SettingsTest, NullNameIsTheUnnamedValue)
{
    ASSERT_EQ(WriteSettingDword(nullptr, 12), 0);
    // Null and the empty string address the same value, for writing as well as reading.
    EXPECT_EQ(ReadSettingDword(u"", 0), 12u);
    EXPECT_EQ(ReadSettingDword(nullptr, 0), 12u);
}

TEST_F(SettingsTest, OversizedBinaryValueIsRefusedAndTheOldValueKept)
{
    ASSERT_EQ(WriteBlob(u"Blob", Pattern(8, 1)), 0);
    // One byte over the largest storable value. The refusal must come before the file is touched,
    // as the old blob is still expected afterwards.
    EXPECT_EQ(WriteBlob(u"Blob", Pattern(kSettingsMaxValueBytes + 1, 2)), -1);
    EXPECT_EQ(ReadBlob(u"Blob"), Pattern(8, 1));
}

TEST_F(SettingsTest, WritesLeaveNoTemporaryFiles)
{
    for (DWORD i = 0; i < 5; ++i)
        ASSERT_EQ(WriteSettingDword(u"Counter", i), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(KeyFolder()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The lock file stays after a write and counts as a normal part of the folder.
    EXPECT_EQ(names, (std::vector<std::string>{"Settings", "Settings.lock"}));
}

// A writer killed mid-write leaves its temporary behind; the next write removes it, and only
// temporaries of the settings file's own pattern ("Settings.<8 hex>.tmp").
TEST_F(SettingsTest, NextWriteRemovesStaleTemporariesOfItsOwn)
{
    const std::vector<std::string> stale = {"Settings.0123abcd.tmp", "Settings.ffffffff.tmp"};
    const std::vector<std::string> foreign = {
        "Settings.0123abc.tmp",     // 7 digits
        "Settings.0123abcde.tmp",   // 9 digits
        "Settings.0123ABCD.tmp",    // not the writer's lower-case digits
        "Settings.0123abcg.tmp",    // not hex
        "Settings.0123abcd.tmp~",   // another name
        "Other.0123abcd.tmp",       // another file's temporary
        "xSettings.0123abcd.tmp",
    };
    for (const auto* list : {&stale, &foreign})
        for (const std::string& name : *list)
            std::ofstream(KeyFolder() + "/" + name) << "half a file";
    // Cleanup happens as part of a write, so a single one is enough to trigger it.
    ASSERT_EQ(WriteSettingDword(u"Counter", 1), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(KeyFolder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The expected listing is built from the foreign names plus the store's own two files. The
    // stale names are left out because they must be gone.
    std::vector<std::string> expected = foreign;
    expected.push_back("Settings");
    expected.push_back("Settings.lock");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ReadSettingDword(u"Counter", 0), 1u);
}

// A write reports -1 only when the value is unchanged. A failure before the file is replaced
// keeps the old value (-1); a failure of the folder sync after the rename has the new value in
// place, visible to every reader, so the write reports 0.
TEST_F(SettingsTest, WriteResultTellsWhetherTheValueChanged)
{
    struct Case {
        CAtomicFileWriter::Step step;
        int expectResult;
        DWORD expectValue;
    };
    const Case cases[] = {
        {CAtomicFileWriter::Step::Create, -1, 1},
        {CAtomicFileWriter::Step::Write, -1, 1},
        {CAtomicFileWriter::Step::Sync, -1, 1},
        {CAtomicFileWriter::Step::Rename, -1, 1},
        {CAtomicFileWriter::Step::SyncFolder, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.step));
        // Puts the value back to 1 in every round, with no fault set. Without this, a round that
        // follows a successful change would start from 2.
        ASSERT_EQ(WriteSettingDword(u"Value", 1), 0);
        // Makes the chosen step fail with EIO. The fault stays set until it is cleared with 0
        // below, which has to happen before the next write that should succeed.
        SetSettingsWriteFaultForTesting(c.step, EIO);
        EXPECT_EQ(WriteSettingDword(u"Value", 2), c.expectResult);
        SetSettingsWriteFaultForTesting(c.step, 0);
        EXPECT_EQ(ReadSettingDword(u"Value", 0), c.expectValue);
        // Checked again after reopening, so the result is known to hold for the file and not just
        // for the open key.
        Reopen();
        EXPECT_EQ(ReadSettingDword(u"Value", 0), c.expectValue);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(KeyFolder()))
        names.push_back(entry.path().filename().string());
    // The two entries are Settings and Settings.lock.
    EXPECT_EQ(names.size(), 2u); // no temporary left by the failed writes
}

// ---- Damaged files ----

struct DAMAGE_CASE {
    const char* id;
    // Edits the complete file content in place. A plain function pointer is enough because the
    // lambdas in the table capture nothing.
    void (*damage)(std::string* bytes);
};

class SettingsDamageTest : public SettingsTest, public ::testing::WithParamInterface<DAMAGE_CASE> {};

TEST_P(SettingsDamageTest, DamagedFileCountsAsEmptyAndIsReplacedOnTheNextWrite)
{
    ASSERT_EQ(WriteSettingDword(u"Old Number", 77), 0);
    ASSERT_EQ(WriteSettingString(u"Old Text", u"old"), 0);
    std::string bytes = ReadFileBytes(KeyFile());
    GetParam().damage(&bytes);
    WriteFileBytes(KeyFile(), bytes);

    // The key was never closed after the damage, so these defaults show that reads notice a file
    // changed underneath an open key.
    EXPECT_EQ(ReadSettingDword(u"Old Number", 1), 1u);
    EXPECT_TRUE(ReadSettingString(u"Old Text", u"none").Equals(u"none"));
    Reopen(); // opening keeps a damaged file as it is
    EXPECT_EQ(ReadSettingDword(u"Old Number", 1), 1u);

    ASSERT_EQ(WriteSettingDword(u"New Number", 5), 0);
    int result = 1;
    const std::vector<SETTINGS_VALUE> values = ParseFile(KeyFile(), &result);
    EXPECT_EQ(result, SETTINGSFILE_OK);
    // Nothing is salvaged from the damaged file: the next write starts from an empty set, and the
    // new value is the sole record.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, u"New Number");
    EXPECT_EQ(ReadSettingDword(u"New Number", 0), 5u);
}

// FlippedByte keeps the length and changes one bit, while the next three cases change the length.
// Text replaces the image with readable content that is not in the format at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDamageTest,
    ::testing::Values(DAMAGE_CASE{"FlippedByte", [](std::string* b) { (*b)[b->size() / 2] ^= 0x40; }},
                      DAMAGE_CASE{"Truncated", [](std::string* b) { b->pop_back(); }},
                      DAMAGE_CASE{"HalfWritten", [](std::string* b) { b->resize(b->size() / 2); }},
                      DAMAGE_CASE{"ExtraByte", [](std::string* b) { b->push_back('\0'); }},
                      DAMAGE_CASE{"Empty", [](std::string* b) { b->clear(); }},
                      DAMAGE_CASE{"Text", [](std::string* b) { *b = "[Settings]\nOld Number=77\n"; }}),
    [](const ::testing::TestParamInfo<DAMAGE_CASE>& info) { return std::string(info.param.id); });

// ---- Concurrency ----

TEST_F(SettingsTest, TwoThreadsWritingDifferentValuesKeepBoth)
{
    constexpr int kWrites = 40;
    std::atomic<int> failures{0};
    auto writer = [&](const char16_t* prefix) {
        for (int i = 0; i < kWrites; ++i) {
            // Two letters keep the 40 names distinct even though names ignore ASCII case: 0 gives
            // "Aa", 25 "Za", 26 "Ab" and 39 "Nb".
            const std::u16string name = std::u16string(prefix) + char16_t(u'A' + i % 26) + char16_t(u'a' + i / 26);
            if (WriteSettingDword(name.c_str(), DWORD(i)) != 0)
                ++failures;
            // Rewrites one fixed name per thread between the new ones, mixing replaced records
            // with added ones.
            if (WriteSettingDword(prefix, DWORD(i)) != 0)
                ++failures;
        }
    };
    std::thread a(writer, u"First ");
    std::thread b(writer, u"Second ");
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);

    int result = 1;
    const std::vector<SETTINGS_VALUE> values = ParseFile(KeyFile(), &result);
    EXPECT_EQ(result, SETTINGSFILE_OK);
    // Two threads with 40 names each plus their two fixed names make 82. A write that put back an
    // older set of values would drop the other thread's record and lower the count.
    EXPECT_EQ(values.size(), size_t(2 * kWrites + 2));
    EXPECT_EQ(ReadSettingDword(u"First ", 0), DWORD(kWrites - 1));
    EXPECT_EQ(ReadSettingDword(u"Second ", 0), DWORD(kWrites - 1));
}

TEST_F(SettingsTest, TwoProcessesWritingDifferentValuesKeepBoth)
{
    // Must not exceed 32. The names run from 'A' to '^' for 30 writes; index 32 would give 'a',
    // which is the same name as 'A' because ASCII case is ignored.
    constexpr int kWrites = 30;
    auto writeAll = [](const char16_t* prefix) {
        int failures = 0;
        for (int i = 0; i < kWrites; ++i) {
            const std::u16string name = std::u16string(prefix) + char16_t(u'A' + i);
            failures += WriteSettingDword(name.c_str(), DWORD(i)) != 0;
        }
        return failures;
    };
    // The child inherits the key that is already open, so both processes write to the same file
    // from the start.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit leaves without running TearDown or destructors in the child; TearDown would delete the
    // folder the parent is still using. The child's failures travel back as its exit status.
    if (child == 0)
        _exit(writeAll(u"Child ") == 0 ? 0 : 1);
    EXPECT_EQ(writeAll(u"Parent "), 0);
    int status = 0;
    // Waiting comes before the reads below, as the child may still be writing when the parent has
    // finished.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(ReadSettingDword((std::u16string(u"Child ") + char16_t(u'A' + i)).c_str(), 999), DWORD(i));
        EXPECT_EQ(ReadSettingDword((std::u16string(u"Parent ") + char16_t(u'A' + i)).c_str(), 999), DWORD(i));
    }
}

TEST_F(SettingsTest, ReaderNeverSeesAHalfWrittenValue)
{
    // Each blob is filled with a single byte value, so any mixture of old and new content equals
    // neither of them.
    const std::vector<BYTE> first(kSettingsMaxBinaryBytes, 0x11);
    const std::vector<BYTE> second(kSettingsMaxBinaryBytes, 0x22);
    ASSERT_EQ(WriteBlob(u"Blob", first), 0);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            const std::optional<std::vector<BYTE>> blob = ReadBlob(u"Blob");
            // A missing blob counts as bad too: there must be no moment during a replacement when
            // the value cannot be found.
            if (!blob || (*blob != first && *blob != second))
                ++bad;
        }
    });
    // Starts with second, so the very first write already changes the content.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(WriteBlob(u"Blob", i % 2 ? first : second), 0);
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

// ---- The file format ----

std::vector<BYTE> Image(const std::vector<SETTINGS_VALUE>& values)
{
    return SettingsFileFormat(values);
}

// Writes the low byte first: 1000 is 0x3E8 and becomes E8 03 00 00. Offsets are not checked, so
// the image must hold four bytes from there on.
void PutU32(std::vector<BYTE>* image, size_t offset, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        (*image)[offset + i] = BYTE(v >> (8 * i));
}

// Recomputes the checksum, so that a test reaches the check behind it.
void Reseal(std::vector<BYTE>* image)
{
    // The checksum covers everything before the trailer, header included. In the 42-byte image of
    // the layout test, that is bytes 0 to 37.
    const size_t end = image->size() - kSettingsTrailerBytes;
    PutU32(image, end, SettingsFileCrc32(image->data(), end));
}

// The broken-image cases rely on these offsets: the header takes 20 bytes, so Alpha's type is at
// 20, its name length at 24, its data size at 28, its name at 32 and its data at 42. Beta begins
// at 46. Changing Alpha means checking the cases that patch it.
const std::vector<SETTINGS_VALUE> kTwoValues = {
    {u"Alpha", SETTING_TYPE_DWORD, {1, 0, 0, 0}},
    {u"Beta", SETTING_TYPE_STRING, {'h', 0, 'i', 0, 0, 0}},
};

TEST(SettingsFile, ImageRoundTripsValuesOfEveryType)
{
    const std::vector<SETTINGS_VALUE> values = {
        {u"D", SETTING_TYPE_DWORD, {1, 2, 3, 4}},
        {u"S", SETTING_TYPE_STRING, {'a', 0, 0, 0}},
        {u"B", SETTING_TYPE_BINARY, {}},
        {u"", SETTING_TYPE_BINARY, {9}},
        {u"\U0001F3B5 Q", 11, {1, 2, 3, 4, 5, 6, 7, 8}}, // a type this system never writes is kept
    };
    const std::vector<BYTE> image = Image(values);
    std::vector<SETTINGS_VALUE> parsed;
    ASSERT_EQ(SettingsFileParse(image.data(), image.size(), &parsed), SETTINGSFILE_OK);
    ASSERT_EQ(parsed.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(parsed[i].name, values[i].name);
        EXPECT_EQ(parsed[i].type, values[i].type);
        EXPECT_EQ(parsed[i].data, values[i].data);
    }
    // Formatting the parsed values again must give the same bytes, so neither order nor content is
    // lost on the way.
    EXPECT_EQ(Image(parsed), image);
}

TEST(SettingsFile, LayoutIsLittleEndianFieldByField)
{
    // The body size of 18 is a 12-byte record header, 2 bytes for a one-unit name and 4 bytes of
    // data. Name lengths count UTF-16 units, data sizes count bytes.
    const std::vector<BYTE> image = Image({{u"A", SETTING_TYPE_DWORD, {0x78, 0x56, 0x34, 0x12}}});
    const std::vector<BYTE> expectedStart = {'C', 'V', 'S', 'E', 'T', 'K', 'E', 'Y', 1, 0, 0, 0, // magic, version
                                             1, 0, 0, 0,                                         // count
                                             18, 0, 0, 0,                                        // body size
                                             4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0,                 // record header
                                             'A', 0, 0x78, 0x56, 0x34, 0x12};
    // The four extra bytes are the checksum. They are counted here but not compared.
    ASSERT_EQ(image.size(), expectedStart.size() + 4);
    EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), image.begin()));
}

struct BROKEN_IMAGE_CASE {
    const char* id;
    int expected;
    void (*breakImage)(std::vector<BYTE>* image);
};

class SettingsFileBrokenTest : public ::testing::TestWithParam<BROKEN_IMAGE_CASE> {};

TEST_P(SettingsFileBrokenTest, EachBrokenRuleHasItsCode)
{
    std::vector<BYTE> image = Image(kTwoValues);
    GetParam().breakImage(&image);
    // Filled beforehand so that the test can tell whether a failed parse clears the output or
    // leaves old values in it.
    std::vector<SETTINGS_VALUE> values = {{u"stale", 0, {}}};
    EXPECT_EQ(SettingsFileParse(image.data(), image.size(), &values), GetParam().expected);
    EXPECT_TRUE(values.empty());
}

// Edits without Reseal also spoil the checksum, or the length, yet expect their own code, so those
// checks run before the checksum. Record and count cases reseal the image, or the parser would
// stop at SETTINGSFILE_E_CHECKSUM.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileBrokenTest,
    ::testing::Values(
        BROKEN_IMAGE_CASE{"Truncated", SETTINGSFILE_E_TRUNCATED, [](std::vector<BYTE>* im) { im->resize(23); }},
        BROKEN_IMAGE_CASE{"Magic", SETTINGSFILE_E_MAGIC, [](std::vector<BYTE>* im) { (*im)[0] = 'X'; }},
        BROKEN_IMAGE_CASE{"Version", SETTINGSFILE_E_VERSION, [](std::vector<BYTE>* im) { (*im)[8] = 2; }},
        BROKEN_IMAGE_CASE{"ReservedField", SETTINGSFILE_E_VERSION, [](std::vector<BYTE>* im) { (*im)[10] = 1; }},
        BROKEN_IMAGE_CASE{"BodySize", SETTINGSFILE_E_SIZE, [](std::vector<BYTE>* im) { im->push_back(0); }},
        BROKEN_IMAGE_CASE{"Checksum", SETTINGSFILE_E_CHECKSUM, [](std::vector<BYTE>* im) { (*im)[30] ^= 1; }},
        BROKEN_IMAGE_CASE{"NameOverrunsBody", SETTINGSFILE_E_RECORD,
                          [](std::vector<BYTE>* im) {
                              // 1000 units would need 2000 bytes, far more than the 52-byte body
                              // holds.
                              PutU32(im, 24, 1000);
                              Reseal(im);
                          }},
        BROKEN_IMAGE_CASE{"NameOverLimit", SETTINGSFILE_E_RECORD,
                          [](std::vector<BYTE>* im) {
                              PutU32(im, 24, DWORD(kSettingsMaxNameUnits + 1));
                              Reseal(im);
                          }},
        BROKEN_IMAGE_CASE{"DataOverLimit", SETTINGSFILE_E_RECORD,
                          [](std::vector<BYTE>* im) {
                              // The largest 32-bit size tests for overflow: adding the 12-byte
                              // record header in 32 bits would wrap round to 11 and look small
                              // enough.
                              PutU32(im, 28, 0xFFFFFFFFu);
                              Reseal(im);
                          }},
        BROKEN_IMAGE_CASE{"TooFewRecords", SETTINGSFILE_E_COUNT,
                          [](std::vector<BYTE>* im) {
                              // The header promises three records, but the body ends after two.
                              PutU32(im, 12, 3);
                              Reseal(im);
                          }},
        BROKEN_IMAGE_CASE{"TooManyRecords", SETTINGSFILE_E_COUNT,
                          [](std::vector<BYTE>* im) {
                              // With a count of one, Beta's bytes are left over after the last
                              // announced record, which is an error and not ignored.
                              PutU32(im, 12, 1);
                              Reseal(im);
                          }},
        BROKEN_IMAGE_CASE{"HugeCount", SETTINGSFILE_E_COUNT,
                          [](std::vector<BYTE>* im) {
                              // The count comes from the file and must not be used to size memory
                              // before the records have been seen.
                              PutU32(im, 12, 0xFFFFFFFFu);
                              Reseal(im);
                          }},
        BROKEN_IMAGE_CASE{"DuplicateName", SETTINGSFILE_E_DUPLICATE,
                          [](std::vector<BYTE>* im) {
                              *im = Image({{u"Gain", SETTING_TYPE_DWORD, {}}, {u"GAIN", SETTING_TYPE_DWORD, {}}});
                          }},
        BROKEN_IMAGE_CASE{"TooLarge", SETTINGSFILE_E_TOO_LARGE,
                          [](std::vector<BYTE>* im) { im->resize(kSettingsMaxFileBytes + 1); }}),
    [](const ::testing::TestParamInfo<BROKEN_IMAGE_CASE>& info) { return std::string(info.param.id); });

TEST(SettingsFile, SetValueKeepsPlaceAndChecksLimits)
{
    std::vector<SETTINGS_VALUE> values = kTwoValues;
    const BYTE one = 1;
    // Matches Alpha without regard to case and replaces type and data in place, keeping the
    // position and the first spelling.
    ASSERT_TRUE(SettingsFileSetValue(&values, u"alpha", SETTING_TYPE_BINARY, &one, 1));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, u"Alpha");
    EXPECT_EQ(values[0].type, SETTING_TYPE_BINARY);
    EXPECT_EQ(values[0].data, std::vector<BYTE>{1});

    const std::u16string longName(kSettingsMaxNameUnits + 1, u'n');
    EXPECT_FALSE(SettingsFileSetValue(&values, longName, SETTING_TYPE_DWORD, &one, 1));
    // A null pointer with a non-zero size is refused.
    EXPECT_FALSE(SettingsFileSetValue(&values, u"Null", SETTING_TYPE_BINARY, nullptr, 1));
    // The refused calls must not have appended anything.
    EXPECT_EQ(values.size(), 2u);
    // Only ASCII letters fold: other letters are distinct names.
    EXPECT_FALSE(SettingsFileNamesEqual(u"\u00e4", u"\u00c4"));
    EXPECT_TRUE(SettingsFileNamesEqual(u"Mix A", u"mIX a"));
}

TEST(SettingsFile, Crc32MatchesTheStandardCheckValue)
{
    const char* text = "123456789";
    // 0xCBF43926 is the published CRC-32 result for these nine digits. The length of 9 leaves out
    // the terminating zero.
    EXPECT_EQ(SettingsFileCrc32(reinterpret_cast<const BYTE*>(text), 9), 0xCBF43926u);
}

} // namespace
