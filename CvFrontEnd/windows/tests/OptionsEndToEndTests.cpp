// The main program on an X server of its own (tests/own-x-server.sh runs this test): with the player on
// ALSA, Tools > Options > Audio Output lists the player's ALSA devices. The keyboard picks
// the last entry of the device box and OK; the output configuration the engine then stores
// names that device's index, which the box only holds when it listed every ALSA device with
// its index as the entry's id.
//
// Every wait is bounded and waits on an event: a helper's exit, a window appearing, the
// settings file being replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CAlsaPcm.h"
#include "EndToEndEngine.h"
#include "EndToEndProcess.h"
#include "CCVData.h"
#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "IPlayer.h"
#include "PlayerTypes.h"
#include "SettingsStore.h"

namespace fs = std::filesystem;

namespace {

using e2e::KeysTo;
using e2e::ReadFile;
using e2e::RunBounded;
using e2e::Spawn;
using e2e::WaitExit;
using e2e::WaitForWindow;

const WCHAR kProduct[] = u"Corvantide Engine Sprint 7";
const WCHAR kOutputConfiguration[] = u"Output Configuration";

// The stored output configuration's driver type and main ALSA device; false without one.
bool StoredOutput(LONG* driverType, WORD* mainDeviceId)
{
    if (OpenSettingsKeyReadOnly(kProduct) != 0)
        return false;
    CCVData* data = ReadSettingBinary(kOutputConfiguration);
    CloseSettingsKey();
    if (!data)
        return false;
    PLAYER_STOREDCONFIG stored;
    const bool whole = data->GetSize() == sizeof stored;
    if (whole)
        std::memcpy(&stored, data->GetBytes(), sizeof stored);
    data->Release();
    *driverType = stored.driverType;
    *mainDeviceId = stored.mainDeviceId;
    return whole;
}

class OptionsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        m_root = (base && *base ? fs::path(base) : fs::temp_directory_path()) /
                 ("OptionsE2E-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        for (const char* sub : {"home", "config", "share"})
            fs::create_directories(m_root / sub);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "share").c_str(), 1);
        m_log = (m_root / "program.log").string();
        // Two listed devices of ALSA's own, so the list has more than one entry on any machine.
        std::ofstream rc(m_root / "home" / ".asoundrc");
        for (const char* name : {"cvoptionsone", "cvoptionstwo"})
            rc << "pcm." << name << " {\n  type null\n  hint {\n    show on\n    description \"" << name
               << "\"\n  }\n}\n";
    }
    void TearDown() override
    {
        CloseSettingsKey();
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(m_root, ec);
        }
    }

    // No demo library, and the player on the first ALSA device (written by the engine itself).
    void SeedSettings() { ASSERT_NO_FATAL_FAILURE(e2e::SeedAlsaOutput(kProduct, 0)); }

    // Waits (inotify on the key's folder, bounded) until the stored main device is wanted.
    bool WaitForStoredDevice(WORD wanted, int timeoutMs)
    {
        const fs::path folder = fs::path(GetSettingsCompanyFolder()) / "Corvantide Engine Sprint 7";
        const int fd = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool found = false;
        for (;;) {
            LONG driverType = 0;
            WORD device = 0;
            found = StoredOutput(&driverType, &device) && device == wanted;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (found || left.count() <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) == 1) {
                char events[4096];
                (void)!read(fd, events, sizeof events);
            }
        }
        close(fd);
        return found;
    }

    fs::path m_root;
    std::string m_log;
};

TEST_F(OptionsEndToEnd, AudioOutputListsThePlayersAlsaDevices)
{
    const char* program = std::getenv("CV_FRONTEND_PROGRAM");
    ASSERT_TRUE(program && *program) << "CV_FRONTEND_PROGRAM names the program";
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on an X server of its own (tests/own-x-server.sh)";
    std::vector<ALSA_PCM_DEVICE> devices;
    ASSERT_EQ(AlsaListPlaybackDevices(&devices), S_OK);
    ASSERT_GE(devices.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(SeedSettings());
    const WORD last = WORD(devices.size() - 1);

    const pid_t pid = Spawn({program, "-nosplash"}, m_log);
    ASSERT_GT(pid, 0);
    // Tools > Options...; on the sheet the tab bar has the focus: two tabs right is "Audio
    // Output", Tab enters its device box, End picks the last device and Return is OK. Only
    // visible windows: the toolkit's hidden group leader carries the program's name too, and
    // focusing it fails.
    const std::string frame = WaitForWindow("Corvantide Sprint", m_root, m_log);
    ASSERT_FALSE(frame.empty()) << ReadFile(m_log);
    EXPECT_EQ(KeysTo(frame, {"alt+t", "o"}, m_log), 0) << ReadFile(m_log);
    const std::string options = WaitForWindow("^Options$", m_root, m_log, 60);
    ASSERT_FALSE(options.empty()) << ReadFile(m_log);
    EXPECT_EQ(KeysTo(options, {"Right", "Right", "Tab", "End", "Return"}, m_log), 0) << ReadFile(m_log);
    EXPECT_TRUE(WaitForStoredDevice(last, 60000)) << ReadFile(m_log);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int status = WaitExit(pid, 10000);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_GE(status, 0) << "still running 10 s after SIGTERM\n" << ReadFile(m_log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(m_log);
    const std::string log = ReadFile(m_log);
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_EQ(log.find(report), std::string::npos) << log;

    LONG driverType = 0;
    WORD device = 0;
    ASSERT_TRUE(StoredOutput(&driverType, &device));
    EXPECT_EQ(driverType, 2);
    EXPECT_EQ(device, last);
}

}  // namespace
