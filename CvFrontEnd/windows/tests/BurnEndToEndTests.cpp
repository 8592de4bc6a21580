// The main program's Burn CD end to end on an X server of its own (tests/own-x-server.sh runs this test),
// writing to the burner's image drive (CV_CD_IMAGE_FOLDER names its folder). A playlist of
// three click tracks is given on the command line; File > Burn CD... opens the write dialog,
// which is driven with keys as a user would once its Write button shows enabled.
//
// A whole burn leaves a BIN/CUE pair of three audio tracks whose length is the mix's; a burn
// cancelled while its track files grow leaves no image, closes the dialog and ends the
// writer's threads.
//
// Every wait is bounded and waits on an event or a condition: a helper's exit, a window
// appearing or ending, a screenshot showing the Write button enabled, a file growing, the
// library's analysis work running out, a thread's end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "EndToEndEngine.h"
#include "EndToEndProcess.h"
#include "SettingsStore.h"

namespace fs = std::filesystem;

namespace {

using e2e::Answer;
using e2e::KeysTo;
using e2e::ReadFile;
using e2e::RunBounded;
using e2e::Screenshot;
using e2e::Spawn;
using e2e::WaitExit;
using e2e::WaitForScreenshot;
using e2e::WaitForWindow;
using e2e::WindowName;

constexpr int kRate = 44100;
constexpr int kSectorBytes = 2352;
const WCHAR kProduct[] = u"Corvantide Engine Sprint 7";
const char kMessageTitle[] = "^Corvantide Sprint 7$";
const char kWriteDialogTitle[] = "Create CD-Recordable";

// The write dialog's button row: the bottom kButtonRowHeight pixels; Write and Cancel sit in
// its right part, right of kButtonsLeft (a fraction of the width), their texts more than
// kTextGap pixels apart. Disabled text is light grey, so only enabled buttons show dark text.
constexpr int kButtonRowHeight = 40;
constexpr double kButtonsLeft = 0.4;
constexpr int kTextGap = 12;

bool Dark(uint32_t p)
{
    return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 200;
}

// Groups of columns with dark text in the right part of the button row.
int ButtonTextsShown(const Screenshot& shot)
{
    int groups = 0;
    int gap = kTextGap;
    for (int x = int(shot.width * kButtonsLeft); x < shot.width; ++x) {
        bool dark = false;
        for (int y = std::max(0, shot.height - kButtonRowHeight); y < shot.height && !dark; ++y)
            dark = Dark(shot.At(x, y));
        if (dark) {
            groups += gap >= kTextGap ? 1 : 0;
            gap = 0;
        } else {
            ++gap;
        }
    }
    return groups;
}

// Polls the condition until it holds or the deadline passes; whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
    }
    return condition();
}

// The ids of the process's threads.
std::vector<pid_t> Threads(pid_t pid)
{
    std::vector<pid_t> ids;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", ec), end; !ec && it != end;
         it.increment(ec))
        ids.push_back(pid_t(std::stol(it->path().filename().string())));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The ids in during that are not in before (both sorted).
std::vector<pid_t> Started(const std::vector<pid_t>& before, const std::vector<pid_t>& during)
{
    std::vector<pid_t> started;
    std::set_difference(during.begin(), during.end(), before.begin(), before.end(), std::back_inserter(started));
    return started;
}

// Waits for each of the threads to end (a thread's pidfd turns readable at its exit). The
// threads still running at the deadline.
std::vector<pid_t> ThreadsLeft(const std::vector<pid_t>& threads, std::chrono::seconds bound)
{
    constexpr unsigned kPidfdThread = O_EXCL;  // PIDFD_THREAD: a pidfd for one thread
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<pid_t> left;
    for (const pid_t tid : threads) {
        const int fd = int(syscall(SYS_pidfd_open, tid, kPidfdThread));
        if (fd < 0) {
            if (errno != ESRCH)
                left.push_back(tid);
            continue;
        }
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(std::max<int64_t>(0, remaining.count()))) != 1)
            left.push_back(tid);
        close(fd);
    }
    return left;
}

uintmax_t LargestFile(const fs::path& folder)
{
    std::error_code ec;
    uintmax_t largest = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const uintmax_t size = it->is_regular_file(ec) ? it->file_size(ec) : 0;
        largest = std::max(largest, ec ? 0 : size);
    }
    return largest;
}

// Waits for the condition on the folder's files, woken by its changes (inotify).
bool WaitInFolder(const fs::path& folder, const std::function<bool()>& condition, std::chrono::seconds bound)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return false;
    const bool watched = inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO) >= 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool reached = condition();
    while (watched && !reached) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(remaining.count())) != 1)
            break;
        char events[4096];
        (void)read(fd, events, sizeof events);
        reached = condition();
    }
    close(fd);
    return reached;
}

// The threads but those of the toolkit's thread pool ("Thread (pooled)"), which splits large
// image conversions while painting and ends its threads only after 30 s without work.
std::vector<pid_t> WithoutToolkitPool(pid_t pid, const std::vector<pid_t>& ids)
{
    std::vector<pid_t> own;
    for (const pid_t tid : ids)
        if (ReadFile(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(tid) / "comm") != "Thread (pooled)\n")
            own.push_back(tid);
    return own;
}

// The names of the threads, for a failure's message.
std::string ThreadNames(pid_t pid, const std::vector<pid_t>& ids)
{
    std::string names;
    for (const pid_t tid : ids) {
        std::string name = ReadFile(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(tid) / "comm");
        name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
        names += std::to_string(tid) + ":" + name + " ";
    }
    return names;
}

class BurnEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        m_root = (base && *base ? fs::path(base) : fs::temp_directory_path()) / ("BurnE2E-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        for (const char* sub : {"home", "config", "share", "music", "image", "work"})
            fs::create_directories(m_root / sub);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "share").c_str(), 1);
        setenv("CV_CD_IMAGE_FOLDER", (m_root / "image").c_str(), 1);
        m_log = (m_root / "program.log").string();
    }
    void TearDown() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        unsetenv("CV_CD_IMAGE_FOLDER");
        CloseSettingsKey();
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(m_root, ec);
        }
    }

    // Three click tracks of the given length at 120 BPM (sox) and an M3U of them.
    fs::path MakePlaylist(int seconds)
    {
        std::ofstream m3u(m_root / "music" / "burn-set.m3u");
        for (int i = 0; i < 3; ++i) {
            const fs::path wav = m_root / "music" / ("click" + std::to_string(i) + ".wav");
            EXPECT_EQ(RunBounded({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.01",
                                  "sine", std::to_string(800 + 200 * i), "pad", "0", "0.49", "repeat",
                                  std::to_string(seconds * 2 - 1)},
                                 m_log, 60000),
                      0);
            m3u << wav.string() << "\n";
        }
        return m_root / "music" / "burn-set.m3u";
    }

    // The null output, and the write options a user would set in the Advanced dialog: a real
    // write (not a test write) to the first drive, the image drive where the machine has no
    // CD writer, with the track files in a folder of the test's own.
    void SeedSettings()
    {
        ASSERT_NO_FATAL_FAILURE(e2e::SeedNullDeviceOutput(kProduct));
        std::vector<BYTE> record(540, 0);
        const auto putLong = [&](size_t at, int32_t value) { std::memcpy(record.data() + at, &value, 4); };
        putLong(4, 0);  // test write off
        putLong(8, 0);  // drive
        const std::u16string folder = Utf8ToUtf16((m_root / "work").string());
        ASSERT_LT(folder.size(), 261u);
        std::memcpy(record.data() + 12, folder.data(), folder.size() * 2);
        putLong(536, 1);  // split into tracks
        ASSERT_EQ(OpenSettingsKey(kProduct), 0);
        ASSERT_EQ(WriteSettingBinary(u"CD Write Properties", CCVData(ULONG(record.size()), record.data())), 0);
        CloseSettingsKey();
    }

    std::string Start(const fs::path& m3u)
    {
        const char* program = std::getenv("CV_FRONTEND_PROGRAM");
        EXPECT_TRUE(program && *program) << "CV_FRONTEND_PROGRAM names the program";
        if (!program || !*program)
            return {};
        m_pid = Spawn({program, m3u.string()}, m_log);
        EXPECT_GT(m_pid, 0);
        return WaitForWindow("burn-set", m_root, m_log);
    }

    // File > Burn CD...; a question about the running analysis is answered OK (the mix is
    // burnt as it stands). The write dialog's window id, or "".
    std::string OpenWriteDialog(const std::string& frame, bool* asked)
    {
        EXPECT_EQ(KeysTo(frame, {"alt+f", "b"}, m_log), 0);
        std::string dialog = WaitForWindow(std::string(kWriteDialogTitle) + "|" + kMessageTitle, m_root, m_log);
        *asked = !dialog.empty() && WindowName(dialog, m_root) != kWriteDialogTitle;
        if (*asked) {
            EXPECT_EQ(Answer(dialog, "Return", m_log), 0);
            dialog = WaitForWindow(kWriteDialogTitle, m_root, m_log);
        }
        return dialog;
    }

    // Waits until the dialog shows Write enabled beside Cancel, then presses it: the focus
    // starts on Cancel, the only button enabled when the dialog opens, and Write is the one
    // before it.
    void PressWrite(const std::string& dialog)
    {
        const fs::path shotFile = m_root / "write-dialog.xwd";
        const bool enabled =
            WaitForScreenshot(dialog, shotFile, m_log, 90, [](const Screenshot& shot) { return ButtonTextsShown(shot) >= 2; });
        ASSERT_TRUE(enabled) << "Write never showed enabled; the last screenshot is " << shotFile;
        ASSERT_EQ(KeysTo(dialog, {"shift+Tab", "space"}, m_log), 0);
    }

    // Whether the window has gone within the bound.
    bool WaitWindowGone(const std::string& id, std::chrono::seconds bound)
    {
        return WaitUntil([&] { return RunBounded({"xwininfo", "-id", id}, "/dev/null", 30000) != 0; }, bound);
    }

    // SIGTERM, then a clean exit without sanitizer reports.
    void Stop()
    {
        ASSERT_EQ(kill(m_pid, SIGTERM), 0);
        const int status = WaitExit(m_pid, 20000);
        ASSERT_GE(status, 0) << "still running 20 s after SIGTERM\n" << ReadFile(m_log);
        m_pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(m_log);
        const std::string log = ReadFile(m_log);
        for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
            EXPECT_EQ(log.find(report), std::string::npos) << log;
    }

    std::vector<std::string> ImageFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_root / "image"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_root;
    std::string m_log;
    pid_t m_pid = -1;
};

TEST_F(BurnEndToEnd, BurnsThePlaylistAsThreeTracksToTheImageDrive)
{
    constexpr int kTrackSeconds = 12;
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on an X server of its own (tests/own-x-server.sh)";
    const fs::path m3u = MakePlaylist(kTrackSeconds);
    ASSERT_NO_FATAL_FAILURE(SeedSettings());
    const std::string frame = Start(m3u);
    ASSERT_FALSE(frame.empty()) << ReadFile(m_log);
    // The burn starts once the library has analysed the tracks: a burn started halfway through
    // would render a mix with some transitions analysed and some not, of neither length below.
    ASSERT_TRUE(e2e::WaitForNoAnalysisWork(kProduct, std::chrono::seconds(240))) << ReadFile(m_log);

    bool asked = false;
    const std::string dialog = OpenWriteDialog(frame, &asked);
    ASSERT_FALSE(dialog.empty()) << ReadFile(m_log);
    ASSERT_NO_FATAL_FAILURE(PressWrite(dialog));
    // The image drive commits the cue sheet last. The dialog then stays, ready for another
    // copy, until it is closed.
    const fs::path cueFile = m_root / "image" / "disc-001.cue";
    ASSERT_TRUE(WaitInFolder(m_root / "image", [&] { return fs::exists(cueFile); }, std::chrono::seconds(240)))
        << ReadFile(m_log);
    ASSERT_EQ(KeysTo(dialog, {"Escape"}, m_log), 0);
    ASSERT_TRUE(WaitWindowGone(dialog, std::chrono::seconds(60))) << ReadFile(m_log);
    ASSERT_NO_FATAL_FAILURE(Stop());

    EXPECT_EQ(ImageFiles(), (std::vector<std::string>{"disc-001.bin", "disc-001.cdt", "disc-001.cue"}));
    const std::string cue = ReadFile(cueFile);
    EXPECT_NE(cue.find("FILE \"disc-001.bin\" BINARY"), std::string::npos) << cue;
    std::vector<std::string> tracks;
    const std::regex track(R"(TRACK (\d\d) AUDIO)");
    for (auto it = std::sregex_iterator(cue.begin(), cue.end(), track); it != std::sregex_iterator(); ++it)
        tracks.push_back((*it)[1].str());
    EXPECT_EQ(tracks, (std::vector<std::string>{"01", "02", "03"})) << cue;
    EXPECT_NE(cue.find("INDEX 01 00:00:00"), std::string::npos) << cue;

    // Each track is padded to a whole sector; the whole is the mix, within that padding: the
    // analysed one kept at close, or, only where the program asked about a running analysis,
    // the mix before its transitions (the tracks end to end).
    const uintmax_t binBytes = fs::file_size(m_root / "image" / "disc-001.bin");
    EXPECT_EQ(binBytes % kSectorBytes, 0u);
    const int64_t mixFrames = e2e::KeptMixFrames(kProduct, kRate);
    ASSERT_GT(mixFrames, 0);
    const int64_t tracksFrames = 3 * kTrackSeconds * kRate;
    const int64_t binFrames = int64_t(binBytes / 4);
    const auto within = [&](int64_t frames) { return binFrames >= frames && binFrames < frames + 3 * kSectorBytes / 4; };
    EXPECT_TRUE(within(mixFrames) || (asked && within(tracksFrames)))
        << binFrames << " frames; the analysed mix " << mixFrames << ", the tracks " << tracksFrames
        << (asked ? " (asked about the analysis)" : "");
}

TEST_F(BurnEndToEnd, CancelWhileTheTrackFilesGrowLeavesNoImageAndEndsTheWriter)
{
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on an X server of its own (tests/own-x-server.sh)";
    const fs::path m3u = MakePlaylist(120);
    ASSERT_NO_FATAL_FAILURE(SeedSettings());
    const std::string frame = Start(m3u);
    ASSERT_FALSE(frame.empty()) << ReadFile(m_log);
    // The threads before the burn are counted once the library has analysed the three tracks,
    // so that the analysis's threads are not taken for the burn's on a busy machine, where the
    // analysis is still starting when the window shows.
    ASSERT_TRUE(e2e::WaitForNoAnalysisWork(kProduct, std::chrono::seconds(240))) << ReadFile(m_log);
    const std::vector<pid_t> before = Threads(m_pid);
    ASSERT_FALSE(before.empty());
    const size_t ownBefore = WithoutToolkitPool(m_pid, before).size();

    bool asked = false;
    const std::string dialog = OpenWriteDialog(frame, &asked);
    ASSERT_FALSE(dialog.empty()) << ReadFile(m_log);
    ASSERT_NO_FATAL_FAILURE(PressWrite(dialog));
    // The mix is being rendered into the track files: a megabyte of the first one.
    ASSERT_TRUE(WaitInFolder(
        m_root / "work", [&] { return LargestFile(m_root / "work") >= (1u << 20); }, std::chrono::seconds(120)))
        << ReadFile(m_log);
    // The threads of the burn: those running now that did not before File > Burn CD, but for
    // the toolkit's pooled threads, which any painting may start and keeps while it paints.
    const std::vector<pid_t> burnThreads = WithoutToolkitPool(m_pid, Started(before, Threads(m_pid)));
    // Escape asks the writer to abort; the dialog stays until it has.
    ASSERT_EQ(KeysTo(dialog, {"Escape"}, m_log), 0);
    ASSERT_TRUE(WaitWindowGone(dialog, std::chrono::seconds(60))) << ReadFile(m_log);
    // Every thread the burn started ends, and the program has no more threads of its own than
    // before the burn (the player's output thread, stopped for the burn, starts anew after it).
    const std::vector<pid_t> left = ThreadsLeft(burnThreads, std::chrono::seconds(90));
    EXPECT_TRUE(left.empty()) << ThreadNames(m_pid, left);
    EXPECT_LE(WithoutToolkitPool(m_pid, Threads(m_pid)).size(), ownBefore)
        << ThreadNames(m_pid, Started(before, Threads(m_pid)));
    EXPECT_TRUE(ImageFiles().empty());
    ASSERT_NO_FATAL_FAILURE(Stop());
    EXPECT_TRUE(ImageFiles().empty());
}

}  // namespace
