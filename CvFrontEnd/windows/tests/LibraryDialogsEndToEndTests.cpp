// The main program on an X server of its own (tests/own-x-server.sh runs this test), with the real engine:
// an M3U names three click tracks, one of which is no longer where the M3U says. Opening it
// asks about the missing file with the "Unable to Find File" prompt; Return takes its preset
// "Skip this file", and the other two tracks are loaded. SIGTERM closes the program, which
// writes the default playlist: it holds the two tracks and not the missing one.
//
// A second run types a new category "x" into the real New Category dialog (Library menu) and
// renames the first library row with Edit Tag from the library's context menu; after the
// close the library read through the engine holds the category and the new title.
//
// Every wait is bounded and waits on an event or a condition: a helper's exit, a window
// appearing, a screenshot showing the library's rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../../CvEngine/playback/tests/NullDeviceOutput.h"
#include "CCVString.h"
#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "EndToEndEngine.h"
#include "EndToEndProcess.h"
#include "EngineFolders.h"
#include "CItemIdList.h"
#include "ICatDisplayItem.h"
#include "ICatDisplayItemMgr.h"
#include "ICategoryManager.h"
#include "IPlayer.h"
#include "PlayerTypes.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

const WCHAR kProduct[] = u"Corvantide Engine Sprint 7";

using e2e::ReadFile;
using e2e::ReadXwd;
using e2e::RunBounded;
using e2e::Screenshot;
using e2e::Spawn;
using e2e::WaitExit;

// Where name first occurs in data as UTF-8 or UTF-16LE, or npos.
size_t FindName(const std::string& data, const std::string& name)
{
    std::string wide;
    for (char c : name)
        wide += std::string{c, '\0'};
    return std::min(data.find(name), data.find(wide));
}

// The seeded 1280x800 layout: the library's one-line rows, the first at kLibraryRowY, and the
// title column where a row with a title has dark text pixels.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr int kLibraryRowY = 94;
constexpr int kLibraryRowStep = 17;
constexpr int kLibraryTitleLeft = 17;
constexpr int kLibraryTitleRight = 120;
constexpr int kTextPixels = 20;

int LibraryRowsWithText(const Screenshot& shot)
{
    int rows = 0;
    for (int row = 0; row < 4; ++row) {
        const int y = kLibraryRowY + row * kLibraryRowStep;
        int dark = 0;
        for (int yy = y - 6; yy < y + 6; ++yy)
            for (int x = kLibraryTitleLeft; x < kLibraryTitleRight; ++x) {
                const uint32_t p = shot.At(x, yy);
                dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 200 ? 1 : 0;
            }
        rows += dark >= kTextPixels ? 1 : 0;
    }
    return rows;
}

class LibraryDialogsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        m_root = (base && *base ? fs::path(base) : fs::temp_directory_path()) /
                 ("LibraryDialogsE2E-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        for (const char* sub : {"home", "config", "share", "music", "gone"})
            fs::create_directories(m_root / sub);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "share").c_str(), 1);
        m_log = (m_root / "program.log").string();
    }
    void TearDown() override
    {
        CloseSettingsKey();
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(m_root, ec);
        }
    }

    // Plays go to ALSA's null device through a listed device of ~/.asoundrc, so that the
    // engine starts with an output it can open on any machine.
    void SeedSettings()
    {
        {
            std::ofstream rc(m_root / "home" / ".asoundrc");
            rc << "pcm.cvtap {\n  type file\n  slave.pcm \"null\"\n  file \"" << (m_root / "tap.raw").string()
               << "\"\n  format \"raw\"\n  hint {\n    show on\n    description \"Test tap\"\n  }\n}\n";
        }
        const LONG index = playertest::AlsaDeviceIndex("cvtap");
        ASSERT_GE(index, 0) << "ALSA does not list the tap device";
        ASSERT_NO_FATAL_FAILURE(e2e::SeedAlsaOutput(kProduct, index));
        // A 1280x800 window that is not maximised, with the library left of the playlist.
        ASSERT_EQ(OpenSettingsKey(kProduct), 0);
        const int32_t layout[4] = {0, 0, kScreenWidth, kScreenHeight};
        ASSERT_EQ(WriteSettingBinary(u"Window Layout", CCVData(sizeof layout, reinterpret_cast<const BYTE*>(layout))), 0);
        ASSERT_EQ(WriteSettingDword(u"Window Attributes", 0x10000000), 0);
        ASSERT_EQ(WriteSettingDword(u"Catalog Width", 5000), 0);
        ASSERT_EQ(WriteSettingDword(u"Timeline Height", 3000), 0);
        CloseSettingsKey();
    }

    // Three short click tracks (sox); the M3U names the second one in a folder it is not in.
    fs::path MakePlaylistWithAMovedFile()
    {
        std::ofstream m3u(m_root / "music" / "moved-set.m3u");
        for (const char* name : {"first.wav", "moved.wav", "third.wav"}) {
            const fs::path wav = m_root / "music" / name;
            EXPECT_EQ(RunBounded({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.01", "sine",
                                  "1000", "pad", "0", "0.49", "repeat", "9"},
                                 m_log, 60000),
                      0);
            const bool moved = std::string(name) == "moved.wav";
            m3u << (moved ? (m_root / "gone" / name).string() : wav.string()) << "\n";
        }
        // The moved file is somewhere the program does not look by itself.
        fs::create_directories(m_root / "elsewhere");
        fs::rename(m_root / "music" / "moved.wav", m_root / "elsewhere" / "moved.wav");
        return m_root / "music" / "moved-set.m3u";
    }

    // Two short click tracks and an M3U of them.
    fs::path MakePlaylist()
    {
        std::ofstream m3u(m_root / "music" / "tag-set.m3u");
        for (const char* name : {"first.wav", "second.wav"}) {
            const fs::path wav = m_root / "music" / name;
            EXPECT_EQ(RunBounded({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.01", "sine",
                                  "1000", "pad", "0", "0.49", "repeat", "9"},
                                 m_log, 60000),
                      0);
            m3u << wav.string() << "\n";
        }
        return m_root / "music" / "tag-set.m3u";
    }

    // Screenshots until done answers true, at most the given seconds.
    bool ScreenUntil(const std::function<bool(const Screenshot&)>& done, int seconds)
    {
        const fs::path xwd = m_root / "screen.xwd";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        Screenshot shot;
        while (std::chrono::steady_clock::now() < until) {
            if (RunBounded({"xwd", "-root", "-silent", "-out", xwd.string()}, m_log, 30000) == 0 &&
                ReadXwd(ReadFile(xwd), &shot) && done(shot))
                return true;
        }
        return false;
    }

    // The id of a mapped top-level window named title (or, with part, whose name holds it),
    // waited for at most seconds; empty when none came.
    std::string WaitWindow(const std::string& title, int seconds, bool part = false)
    {
        const std::string literal = std::regex_replace(title, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        return e2e::WaitForWindow(part ? literal : "^" + literal + "$", m_root, m_log, seconds);
    }

    // Focuses the window titled title once it is shown, then presses the keys: xdotool's
    // result, or -1 when the window never came.
    int InWindow(const std::string& title, const std::vector<std::string>& keys, bool part = false)
    {
        const std::string window = WaitWindow(title, 60, part);
        if (window.empty())
            return -1;
        std::vector<std::string> args{"xdotool", "windowfocus", "--sync", window};
        if (!keys.empty())
            args.emplace_back("key");
        args.insert(args.end(), keys.begin(), keys.end());
        return RunBounded(args, m_log, 30000);
    }

    fs::path m_root;
    std::string m_log;
};

TEST_F(LibraryDialogsEndToEnd, AMovedFileIsAskedForAndSkipLeavesTheOthersLoaded)
{
    const char* program = std::getenv("CV_FRONTEND_PROGRAM");
    ASSERT_TRUE(program && *program) << "CV_FRONTEND_PROGRAM names the program";
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on an X server of its own (tests/own-x-server.sh)";
    ASSERT_NO_FATAL_FAILURE(SeedSettings());
    const fs::path m3u = MakePlaylistWithAMovedFile();

    const pid_t pid = Spawn({program, m3u.string()}, m_log);
    ASSERT_GT(pid, 0);
    struct Closer {
        pid_t pid;
        ~Closer()
        {
            if (pid > 0 && kill(pid, SIGKILL) == 0)
                waitpid(pid, nullptr, 0);
        }
    } closer{pid};

    // The prompt opens while the playlist opens; Return is its OK with "Skip this file" set.
    EXPECT_EQ(InWindow("Unable to Find File", {"Return"}), 0) << ReadFile(m_log);
    // The frame's title names the playlist once the open has ended.
    EXPECT_FALSE(WaitWindow("moved-set", 60, true).empty()) << ReadFile(m_log);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int status = WaitExit(pid, 20000);
    ASSERT_GE(status, 0) << "still running 20 s after SIGTERM\n" << ReadFile(m_log);
    closer.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(m_log);
    const std::string log = ReadFile(m_log);
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_EQ(log.find(report), std::string::npos) << log;

    ASSERT_EQ(OpenSettingsKeyReadOnly(kProduct), 0);
    CCVString dataFolder;
    GetEngineDataFolder(&dataFolder);
    CloseSettingsKey();
    const std::string saved = ReadFile(fs::path(Utf16ToUtf8(std::u16string(dataFolder.View()))) / "defaultplaylist.cvp");
    ASSERT_FALSE(saved.empty());
    EXPECT_NE(FindName(saved, "first.wav"), std::string::npos);
    EXPECT_NE(FindName(saved, "third.wav"), std::string::npos);
    EXPECT_EQ(FindName(saved, "moved.wav"), std::string::npos) << "the skipped file was loaded";
}

TEST_F(LibraryDialogsEndToEnd, NewCategoryAndEditTagReachTheLibrary)
{
    const char* program = std::getenv("CV_FRONTEND_PROGRAM");
    ASSERT_TRUE(program && *program) << "CV_FRONTEND_PROGRAM names the program";
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on an X server of its own (tests/own-x-server.sh)";
    ASSERT_NO_FATAL_FAILURE(SeedSettings());
    const fs::path m3u = MakePlaylist();

    const pid_t pid = Spawn({program, m3u.string()}, m_log);
    ASSERT_GT(pid, 0);
    struct Closer {
        pid_t pid;
        ~Closer()
        {
            if (pid > 0 && kill(pid, SIGKILL) == 0)
                waitpid(pid, nullptr, 0);
        }
    } closer{pid};
    ASSERT_EQ(InWindow("tag-set", {}, true), 0) << ReadFile(m_log);
    ASSERT_TRUE(ScreenUntil([](const Screenshot& s) { return LibraryRowsWithText(s) == 2; }, 60))
        << "the library does not list the two files";

    // Library > New Category...: "x" typed into the real dialog.
    ASSERT_EQ(InWindow("tag-set", {"alt+l", "n"}, true), 0);
    EXPECT_EQ(InWindow("Add Category to Catalog", {"x", "Return"}), 0) << ReadFile(m_log);

    // The first library row: selected with a click, then Edit Tag, the last entry of its
    // context menu; the title field has the focus when the dialog opens.
    const std::string x = std::to_string((kLibraryTitleLeft + kLibraryTitleRight) / 2);
    const std::string y = std::to_string(kLibraryRowY);
    ASSERT_EQ(InWindow("tag-set", {}, true), 0);
    ASSERT_EQ(RunBounded({"xdotool", "mousemove", "--sync", x, y, "click", "1"},
                         m_log, 30000),
              0);
    // The menu opens below and right of the pointer: it is there once the empty list area
    // below the two rows changed (the row's selection is painted above that area).
    Screenshot before;
    ASSERT_TRUE(ScreenUntil([&before](const Screenshot& s) { return before = s, true; }, 30));
    auto menuArea = [](const Screenshot& s) {
        constexpr int left = (kLibraryTitleLeft + kLibraryTitleRight) / 2;
        std::vector<uint32_t> pixels;
        for (int yy = kLibraryRowY + 3 * kLibraryRowStep; yy < kLibraryRowY + 120; ++yy)
            for (int xx = left + 20; xx < left + 120; ++xx)
                pixels.push_back(s.At(xx, yy));
        return pixels;
    };
    ASSERT_EQ(RunBounded({"xdotool", "click", "3"}, m_log, 30000), 0);
    ASSERT_TRUE(ScreenUntil([&](const Screenshot& s) { return menuArea(s) != menuArea(before); }, 30))
        << "no context menu";
    EXPECT_EQ(RunBounded({"xdotool", "key", "Up", "Return"}, m_log, 30000), 0);
    EXPECT_EQ(InWindow("Edit Tag", {"ctrl+a", "r", "e", "n", "a", "m", "e", "d", "Return"}), 0) << ReadFile(m_log);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int status = WaitExit(pid, 20000);
    ASSERT_GE(status, 0) << "still running 20 s after SIGTERM\n" << ReadFile(m_log);
    closer.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(m_log);

    // The library as the engine reads it back.
    auto* engine = new CCvEngineMain();
    ASSERT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
    void* p = nullptr;
    ASSERT_EQ(engine->QueryInterface(IID_ICategoryManager, &p), S_OK);
    auto* categories = static_cast<ICategoryManager*>(p);
    CIdBstrList names;
    EXPECT_EQ(categories->GetCategoryList(&names, nullptr), S_OK);
    categories->Release();
    bool hasX = false;
    for (const auto& entry : names.m_entries)
        hasX = hasX || entry.second.Compare(CCVString(u"x")) == 0;
    EXPECT_TRUE(hasX) << "the new category is not in the library";

    ICatDisplayItemMgr* view = nullptr;
    ASSERT_EQ(engine->CreateCatDisplayItemMgr(&view), S_OK);
    LONG count = 0;
    EXPECT_EQ(view->GetCount(&count), S_OK);
    std::vector<std::string> titles;
    for (LONG i = 0; i < count; ++i) {
        ICatDisplayItem* item = nullptr;
        if (view->GetItemAt(i, &item) != S_OK || !item)
            continue;
        CCVString title;
        if (item->GetFieldText(1, &title))
            titles.push_back(Utf16ToUtf8(std::u16string(title.View())));
        item->Release();
    }
    view->Release();
    EXPECT_EQ(engine->ShutDown(), S_OK);
    engine->Release();
    CloseSettingsKey();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "renamed"), titles.end()) << titles.size() << " items";
}

}  // namespace
