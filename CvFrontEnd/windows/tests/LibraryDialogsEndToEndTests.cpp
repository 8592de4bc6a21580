// The main program on an X server of its own (xvfb-run runs this test), with the real engine:
// an M3U names three click tracks, one of which is no longer where the M3U says. Opening it
// asks about the missing file with the "Unable to Find File" prompt; Return takes its preset
// "Skip this file", and the other two tracks are loaded. SIGTERM closes the program, which
// writes the default playlist: it holds the two tracks and not the missing one.
//
// Every wait is bounded and waits on an event: a helper's exit, a window appearing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../../CvEngine/playback/tests/NullDeviceOutput.h"
#include "CCVString.h"
#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "EngineFolders.h"
#include "IPlayer.h"
#include "PlayerTypes.h"
#include "SettingsStore.h"
#include "Utf.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const WCHAR kProduct[] = u"Corvantide Engine Sprint 7";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The child's wait status once it exits within timeoutMs (a pidfd turns readable), else -1.
int WaitExit(pid_t pid, int timeoutMs)
{
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    close(fd);
    if (ready != 1)
        return -1;
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

int RunBounded(const std::vector<std::string>& args, const std::string& logPath, int timeoutMs)
{
    const pid_t pid = Spawn(args, logPath);
    if (pid < 0)
        return -1;
    const int status = WaitExit(pid, timeoutMs);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where name first occurs in data as UTF-8 or UTF-16LE, or npos.
size_t FindName(const std::string& data, const std::string& name)
{
    std::string wide;
    for (char c : name)
        wide += std::string{c, '\0'};
    return std::min(data.find(name), data.find(wide));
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
        ASSERT_EQ(OpenSettingsKey(kProduct), 0);
        ASSERT_EQ(WriteSettingDword(CCatalog::kSettingPreloadDemo, 0), 0);
        CloseSettingsKey();
        const LONG index = playertest::AlsaDeviceIndex("cvtap");
        ASSERT_GE(index, 0) << "ALSA does not list the tap device";
        auto* engine = new CCvEngineMain();
        ASSERT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
        void* player = nullptr;
        ASSERT_EQ(engine->QueryInterface(IID_IPlayer, &player), S_OK);
        PLAYER_OUTPUTCONFIG config;
        config.mode = 1;
        config.driverType = 2;
        config.sampleFormat = 1;
        config.bufferBytes = 52480;
        config.mainDevice = index;
        EXPECT_EQ(static_cast<IPlayer*>(player)->SetOutputConfig(&config), S_OK);
        static_cast<IPlayer*>(player)->Release();
        EXPECT_EQ(engine->ShutDown(), S_OK);
        engine->Release();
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

    fs::path m_root;
    std::string m_log;
};

TEST_F(LibraryDialogsEndToEnd, AMovedFileIsAskedForAndSkipLeavesTheOthersLoaded)
{
    const char* program = std::getenv("CV_FRONTEND_PROGRAM");
    ASSERT_TRUE(program && *program) << "CV_FRONTEND_PROGRAM names the program";
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs under xvfb-run";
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
    EXPECT_EQ(RunBounded({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Unable to Find File$",
                          "windowfocus", "--sync", "key", "Return"},
                         m_log, 90000),
              0)
        << ReadFile(m_log);
    // The frame's title names the playlist once the open has ended.
    EXPECT_EQ(RunBounded({"xdotool", "search", "--sync", "--name", "moved-set"}, m_log, 60000), 0) << ReadFile(m_log);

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

}  // namespace
