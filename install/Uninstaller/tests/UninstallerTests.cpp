// The uninstaller: its command line, and whole runs on a fixture tree in temporary XDG folders.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "CUninstaller.h"
#include "SettingsStore.h"
#include "UninstallOptions.h"
#include "Utf.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(UninstallCommandLine, PiecesOptionsAndQuotes)
{
    const UNINSTALL_OPTIONS defaults;
    EXPECT_EQ(defaults.engine, u"Corvantide Engine Sprint 7");
    EXPECT_EQ(defaults.application, u"Corvantide Sprint 7");
    EXPECT_EQ(defaults.title, u"Corvantide Sprint 7 Uninstall");

    struct CASE {
        std::u16string text;
        std::u16string engine, application, title;
    };
    const std::u16string E = defaults.engine, A = defaults.application, T = defaults.title;
    // The dashes inside the quotes do not cut "My-Engine - Two", and the blank before -AApp is
    // trimmed from that piece. "-E foo" keeps its leading blank, "-e" is ignored because the
    // letter must match exactly, and "-E" alone replaces the default with an empty name.
    const CASE cases[] = {
        {u"", E, A, T},
        {u"-Efoo", u"foo", A, T},
        {u"-E foo", u" foo", A, T},
        {u"-Efoo   ", u"foo", A, T},
        {u"-E\"My-Engine - Two\" -AApp", u"My-Engine - Two", u"App", T},
        {u"-T\"Remove -- it\"", E, A, u"Remove -- it"},
        {u"-Eone -Etwo", u"two", A, T},
        {u"leading text -Xnothing -e lower -Efoo", u"foo", A, T},
        {u"-E", u"", A, T},
        {u"-", E, A, T},
        {u"-Efoo-bar", u"foo", A, T}, // an unquoted dash starts a new piece
    };
    for (const CASE& c : cases) {
        const UNINSTALL_OPTIONS o = ParseUninstallCommandLine(c.text);
        EXPECT_EQ(o.engine, c.engine) << Utf16ToUtf8(c.text);
        EXPECT_EQ(o.application, c.application) << Utf16ToUtf8(c.text);
        EXPECT_EQ(o.title, c.title) << Utf16ToUtf8(c.text);
        EXPECT_EQ(o.question, defaults.question);
    }
    EXPECT_EQ(ParseUninstallCommandLine(u"-QReally?").question, u"Really?");

    // The quotes are real characters of the argument and keep the dash in "App-1" from cutting.
    // The blank in "My Engine" needs no quotes, because only a dash starts a piece.
    std::string a0 = "Uninstaller", a1 = "-EMy Engine", a2 = "-A\"App-1\"";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    EXPECT_EQ(JoinArguments(3, argv), u"-EMy Engine -A\"App-1\"");
    const UNINSTALL_OPTIONS joined = ParseUninstallCommandLine(JoinArguments(3, argv));
    EXPECT_EQ(joined.engine, u"My Engine");
    EXPECT_EQ(joined.application, u"App-1");
}

TEST(UninstallCommandLine, OnlySingleFolderNamesAreUsable)
{
    for (const std::u16string& name : std::vector<std::u16string>{u"Corvantide Engine Sprint 7", u"a.b", u"..."})
        EXPECT_TRUE(IsSingleFolderName(name)) << Utf16ToUtf8(name);
    // The length 3 keeps the NUL and the "b" in the last name; without it the name would read as
    // "a" and pass.
    for (const std::u16string& name : std::vector<std::u16string>{u"", u".", u"..", u"../..", u"/home/u", u"a\\b",
                                                                    std::u16string(u"a\0b", 3)})
        EXPECT_FALSE(IsSingleFolderName(name)) << Utf16ToUtf8(name);
}

// Gives the same answer each time and counts the calls, so a test can tell a question answered No
// from one that was not asked.
class CAnswer final : public IUninstallPrompt {
public:
    explicit CAnswer(bool yes) : m_yes(yes) {}
    bool AskYesNo(const std::u16string& title, const std::u16string& question) override
    {
        ++asked;
        lastTitle = title;
        return m_yes;
    }
    int asked = 0;
    std::u16string lastTitle;

private:
    bool m_yes;
};

void Touch(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

// Builds an installed engine's files in a fresh temporary folder and points HOME and the XDG
// variables at it, so that Run() finds its folders in the usual way without reaching the real
// user's files. The variables belong to the whole process, so TearDown puts them back for the next
// test.
class UninstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        const fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(parent);
        // mkdtemp writes the chosen characters over XXXXXX in place, so templ must be a writable
        // string and m_dir is taken from it only afterwards.
        std::string templ = (parent / "uninstall.XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        m_home = m_dir + "/home";
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from an empty one, so that TearDown can
            // unset it again.
            m_saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        // The data folder sits two levels below home, so "../.." from the company folder is home.
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_DATA_HOME", (m_home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home + "/config").c_str(), 1);
        m_company = m_home + "/data/Corvantide Technology";
        m_base = m_company + "/Corvantide Engine Sprint 7";
        m_settingsRoot = m_home + "/config/Corvantide Technology";
        // Comes last, because writing the settings depends on the XDG variables set above.
        MakeFixture();
    }
    void TearDown() override
    {
        CloseSettingsKey();
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A cache folder path of exactly length characters under the temporary folder.
    std::string CacheFolderOfLength(size_t length) const
    {
        // Adds folders of at most 100 letters, as file systems limit one name's length. From 56
        // characters to 259, two such parts with their slashes reach 258; then one place is left,
        // part is 0 and a single "c" is added, since a lone slash would not name another folder. A
        // start that is already long enough comes back unchanged.
        std::string path = m_dir + "/cache";
        while (path.size() < length) {
            const size_t part = std::min<size_t>(100, length - path.size() - 1);
            if (part == 0) {
                path += "c";
                continue;
            }
            path += "/" + std::string(part, 'c');
        }
        return path;
    }

    void MakeFixture()
    {
        for (const char* name : {"undo0001.cvu", "undo.tmp", "defaultplaylist.cvp", "burn1.rb", "timeline.tlf",
                                 "log.txt", "catalog.db", "catalog.db-wal", "catalog.db-shm", "midiconfig.xml",
                                 "keep.cvp", "Archive/a.cvx", "Archive/b.cvx", "Archive/cacheindex.dat"})
            Touch(m_base + "/" + name);
        m_cache = CacheFolderOfLength(259);
        Touch(m_cache + "/c.cvx");
        Touch(m_cache + "/cacheindex.dat");
        ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
        ASSERT_EQ(WriteSettingString(u"Profile Cache Directory", Utf8ToUtf16(m_cache).c_str()), 0);
        ASSERT_EQ(OpenSettingsKey(u"Corvantide Sprint 7"), 0);
        ASSERT_EQ(WriteSettingDword(u"Window", 1), 0);
        CloseSettingsKey();
        Touch(m_settingsRoot + "/Corvantide Engine Sprint 7/Recent File List/Settings");
    }
    void AddOtherEngine()
    {
        Touch(m_company + "/Corvantide Engine Sprint 6/catalog.db");
        Touch(m_settingsRoot + "/Corvantide Engine Sprint 6/Settings");
    }
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing, where fs::exists on the path would say no.
    bool Exists(const std::string& path) const { return fs::exists(fs::symlink_status(path)); }

    std::string m_dir, m_home, m_company, m_base, m_settingsRoot, m_cache;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The fixture's files by the step that removes them: these go on either answer, the ones in
// kPersonalFiles only on Yes. A name added to either list must also be created in MakeFixture, or
// the checks that it is gone prove nothing.
const char* const kWorkingFiles[] = {"undo0001.cvu", "undo.tmp", "defaultplaylist.cvp", "burn1.rb", "timeline.tlf",
                                     "log.txt"};
const char* const kPersonalFiles[] = {"catalog.db", "catalog.db-wal", "catalog.db-shm", "midiconfig.xml",
                                      "Archive/a.cvx", "Archive/b.cvx", "Archive/cacheindex.dat"};

TEST_F(UninstallerTest, NoRemovesOnlyTheWorkingFiles)
{
    CAnswer no(false);
    EXPECT_EQ(CUninstaller(&no).Run(UNINSTALL_OPTIONS()), 0);
    EXPECT_EQ(no.asked, 1);
    EXPECT_EQ(no.lastTitle, u"Corvantide Sprint 7 Uninstall");
    for (const char* name : kWorkingFiles)
        EXPECT_FALSE(Exists(m_base + "/" + name)) << name;
    for (const char* name : kPersonalFiles)
        EXPECT_TRUE(Exists(m_base + "/" + name)) << name;
    EXPECT_TRUE(Exists(m_base + "/keep.cvp"));
    EXPECT_TRUE(Exists(m_cache + "/c.cvx"));
    EXPECT_TRUE(Exists(m_settingsRoot + "/Corvantide Engine Sprint 7/Settings"));
    EXPECT_TRUE(Exists(m_settingsRoot + "/Corvantide Sprint 7/Settings"));
}

TEST_F(UninstallerTest, YesRemovesEverythingAndTheEmptyFolders)
{
    CAnswer yes(true);
    EXPECT_EQ(CUninstaller(&yes).Run(UNINSTALL_OPTIONS()), 0);
    for (const char* name : kWorkingFiles)
        EXPECT_FALSE(Exists(m_base + "/" + name)) << name;
    for (const char* name : kPersonalFiles)
        EXPECT_FALSE(Exists(m_base + "/" + name)) << name;
    EXPECT_FALSE(Exists(m_base + "/Archive"));
    // Ties the fixture's 259 to the real limit, so the removal checked next shows that a path of
    // the greatest length is read whole.
    ASSERT_EQ(m_cache.size(), size_t(kSettingsMaxStringLength));
    EXPECT_FALSE(Exists(m_cache));
    EXPECT_TRUE(Exists(fs::path(m_cache).parent_path().string())); // only the cache folder itself goes
    EXPECT_FALSE(Exists(m_settingsRoot));
    // A file nobody named keeps the base folder, and with it the company folder.
    EXPECT_TRUE(Exists(m_base + "/keep.cvp"));
    fs::remove(m_base + "/keep.cvp");
    // The second run starts without keep.cvp. The settings key is gone, so no cache folder is
    // found there, but the base folder is cleaned all the same, becomes empty and goes, and the
    // company folder after it.
    Touch(m_base + "/catalog.db");
    EXPECT_EQ(CUninstaller(&yes).Run(UNINSTALL_OPTIONS()), 0);
    EXPECT_FALSE(Exists(m_company));
    EXPECT_TRUE(Exists(m_home + "/data"));
}

TEST_F(UninstallerTest, CompanyFoldersStayWhileAnotherEngineRemains)
{
    AddOtherEngine();
    // Otherwise keep.cvp would hold the base folder, and the company folder would stay for that
    // reason instead of for the other engine.
    fs::remove(m_base + "/keep.cvp");
    CAnswer yes(true);
    EXPECT_EQ(CUninstaller(&yes).Run(UNINSTALL_OPTIONS()), 0);
    EXPECT_FALSE(Exists(m_base));
    EXPECT_FALSE(Exists(m_settingsRoot + "/Corvantide Engine Sprint 7"));
    EXPECT_FALSE(Exists(m_settingsRoot + "/Corvantide Sprint 7"));
    EXPECT_TRUE(Exists(m_company + "/Corvantide Engine Sprint 6/catalog.db"));
    EXPECT_TRUE(Exists(m_settingsRoot + "/Corvantide Engine Sprint 6/Settings"));
}

// The settings hold strings of up to 259 characters (the fixture's cache path has exactly 259);
// one longer cannot be read, so that folder is left alone.
TEST_F(UninstallerTest, ACacheFolderPathTooLongForTheSettingsIsLeft)
{
    const std::string longCache = CacheFolderOfLength(kSettingsMaxStringLength + 1);
    Touch(longCache + "/d.cvx");
    ASSERT_EQ(OpenSettingsKey(u"Corvantide Engine Sprint 7"), 0);
    // Replaces the path the fixture stored, so the settings no longer name m_cache either and its
    // files stay as well.
    ASSERT_EQ(WriteSettingString(u"Profile Cache Directory", Utf8ToUtf16(longCache).c_str()), 0);
    CloseSettingsKey();
    CAnswer yes(true);
    CUninstaller(&yes).Run(UNINSTALL_OPTIONS());
    EXPECT_TRUE(Exists(longCache + "/d.cvx"));
    EXPECT_TRUE(Exists(m_cache + "/c.cvx"));
    EXPECT_FALSE(Exists(m_base + "/Archive"));
}

TEST_F(UninstallerTest, EscapingNamesDeleteNothing)
{
    // Both files lie in the home folder, where "../.." leads from the company folder, and their
    // names match the working file patterns *.txt and undo*.*, so a run that left its own folder
    // would delete them.
    Touch(m_home + "/sentinel.txt");
    Touch(m_home + "/undo.keep");
    const std::u16string home = Utf8ToUtf16(m_home);
    CAnswer yes(true);
    // The third line spoils only the application name, yet the engine's files stay too: one bad
    // name stops the whole run. The last gives an empty engine name, which would otherwise make
    // the company folder itself the base folder.
    for (const std::u16string& line :
         std::vector<std::u16string>{u"-E../..", u"-E" + home, u"-A../..", u"-E\"a\\b\"", u"-E"}) {
        EXPECT_EQ(CUninstaller(&yes).Run(ParseUninstallCommandLine(line)), 0);
        EXPECT_TRUE(Exists(m_home + "/sentinel.txt")) << Utf16ToUtf8(line);
        EXPECT_TRUE(Exists(m_home + "/undo.keep"));
        EXPECT_TRUE(Exists(m_base + "/log.txt"));
        EXPECT_TRUE(Exists(m_settingsRoot + "/Corvantide Sprint 7/Settings"));
    }
    // The names are checked before the question, so the user is not asked about a run that does
    // nothing.
    EXPECT_EQ(yes.asked, 0);
}

TEST_F(UninstallerTest, LinksAreRemovedNeverTheirTargets)
{
    Touch(m_home + "/outside/notes.txt");
    Touch(m_home + "/outside/folder/inner.txt");
    Touch(m_home + "/outside/old.cvx");
    fs::create_symlink(m_home + "/outside/notes.txt", m_base + "/notes.txt");
    fs::create_symlink(m_home + "/outside/folder", m_base + "/folder.txt");
    fs::create_symlink(m_home + "/outside/old.cvx", m_base + "/Archive/old.cvx");
    // A key folder's link goes with the key; what it points at stays.
    fs::create_symlink(m_home + "/outside", m_settingsRoot + "/Corvantide Sprint 7/linked");
    CAnswer yes(true);
    CUninstaller(&yes).Run(UNINSTALL_OPTIONS());
    EXPECT_FALSE(Exists(m_base + "/notes.txt"));
    EXPECT_FALSE(Exists(m_base + "/Archive/old.cvx"));
    EXPECT_TRUE(Exists(m_home + "/outside/notes.txt"));
    EXPECT_TRUE(Exists(m_home + "/outside/old.cvx"));
    EXPECT_TRUE(Exists(m_home + "/outside/folder/inner.txt"));
    EXPECT_TRUE(Exists(m_base + "/folder.txt")); // a link to a folder is not a file: it is left
    // The whole key goes, but its link is deleted without being followed, as the files under
    // "/outside" checked above show.
    EXPECT_FALSE(Exists(m_settingsRoot + "/Corvantide Sprint 7"));
}

// The program itself, with no display: nothing is asked, the working files go, the personal
// settings stay, and it exits with 0 (also for arguments it cannot use).
TEST_F(UninstallerTest, ProgramWithoutADisplayKeepsThePersonalSettings)
{
    const std::vector<std::vector<std::string>> runs = {{CV_UNINSTALLER_EXE}, {CV_UNINSTALLER_EXE, "-E../..", "-Qx"}};
    // The environment is built from nothing, so DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are
    // absent even when the tests run on a desktop, and CanShowWindows gives FALSE.
    std::vector<std::string> env = {"HOME=" + m_home, "XDG_DATA_HOME=" + m_home + "/data",
                                    "XDG_CONFIG_HOME=" + m_home + "/config"};
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(pass))
            env.push_back(std::string(pass) + "=" + value);
    // These pointers lead into the strings of env, so env must not change from here on.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::vector<std::string> args : runs) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only after a normal exit; a program ended by a signal stops
        // the test here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The first run does this work; the second has an engine name that is refused and must still
    // exit with 0.
    EXPECT_FALSE(Exists(m_base + "/log.txt"));
    EXPECT_TRUE(Exists(m_base + "/catalog.db"));
    EXPECT_TRUE(Exists(m_cache + "/c.cvx"));
    EXPECT_TRUE(Exists(m_settingsRoot + "/Corvantide Engine Sprint 7/Settings"));
}

} // namespace
