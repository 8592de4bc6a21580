// The main program end to end on an X server of its own (tests/own-x-server.sh runs this test): the real
// engine plays to ALSA's null device through a file tap, a playlist of three click tracks
// is given on the command line, Space plays it, a screenshot shows the three panes, SIGTERM
// closes the program cleanly and the settings and the default playlist are written. A second
// run waits for the analysis on screen, prints the playlist to a PDF, adds and undoes a volume
// point, drags a playlist row and plays, reading each result from screenshots, the PDF's text
// and the default playlist written at close.
//
// Every wait is bounded and waits on an event or a condition: a helper's exit, the tap file
// growing, a screenshot showing a control's new state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../CvEngine/playback/tests/NullDeviceOutput.h"
#include "CAlsaPcm.h"
#include "CCVString.h"
#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "EndToEndEngine.h"
#include "EndToEndProcess.h"
#include "EngineFolders.h"
#include "IPlayer.h"
#include "PlayerTypes.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

using e2e::KeysTo;
using e2e::ReadFile;
using e2e::ReadXwd;
using e2e::RunBounded;
using e2e::Screenshot;
using e2e::Spawn;
using e2e::WaitExit;
using e2e::WaitForWindow;

constexpr int kRate = 44100;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
const double kTempos[] = {120.0, 125.0, 128.0};
const WCHAR kProduct[] = u"Corvantide Engine Sprint 7";

// Click onsets (frame numbers) in 16-bit stereo: a sample above a tenth of full scale after at
// least 50 ms below it.
std::vector<int64_t> ClickOnsets(const std::string& raw)
{
    std::vector<int64_t> onsets;
    const size_t frames = raw.size() / 4;
    int64_t quiet = kRate;  // frames since the last loud sample
    for (size_t f = 0; f < frames; ++f) {
        int16_t left = 0;
        std::memcpy(&left, raw.data() + f * 4, 2);
        if (std::abs(int(left)) > 3277) {
            if (quiet > kRate / 20)
                onsets.push_back(int64_t(f));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

// How far a click gap may miss the beat: the engine lets a beat-sliced track run on as one
// piece while it misses its beat grid by up to 219 samples (5 ms), and an onset is found
// within 1 ms. A click played twice (a 125-ms gap) or at another tempo (1 BPM at 120 is 184
// frames per beat, so 2 BPM is past it) still breaks the run.
constexpr double kGapToleranceFrames = 219 + 44;

// The longest run of consecutive click gaps within kGapToleranceFrames of bpm's beat.
size_t StableRunAt(const std::vector<int64_t>& onsets, double bpm)
{
    size_t best = 0;
    size_t run = 0;
    const double beat = 60.0 * kRate / bpm;
    for (size_t i = 1; i < onsets.size(); ++i) {
        const double gap = double(onsets[i] - onsets[i - 1]);
        run = std::abs(gap - beat) <= kGapToleranceFrames ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Runs of one colour at least minLength long along a line of pixels: (colour, length).
std::vector<std::pair<uint32_t, int>> LongRuns(const std::vector<uint32_t>& line, int minLength)
{
    std::vector<std::pair<uint32_t, int>> runs;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = i;
        while (j < line.size() && line[j] == line[i])
            ++j;
        if (int(j - i) >= minLength)
            runs.emplace_back(line[i], int(j - i));
        i = j;
    }
    return runs;
}

class FrontEndEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        m_root = (base && *base ? fs::path(base) : fs::temp_directory_path()) /
                 ("FrontEndE2E-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        for (const char* sub : {"home", "config", "share", "music"})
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

    // ALSA reads ~/.asoundrc: a listed device that writes what it plays into the tap file and
    // paces it like a sound card through the null device.
    void WriteAlsaTap()
    {
        std::ofstream rc(m_root / "home" / ".asoundrc");
        rc << "pcm.cvtap {\n  type file\n  slave.pcm \"null\"\n  file \"" << Tap().string()
           << "\"\n  format \"raw\"\n  hint {\n    show on\n    description \"Test tap\"\n  }\n}\n";
    }
    fs::path Tap() const { return m_root / "tap.raw"; }

    // Three 20-second click tracks (sox) and an M3U of them.
    fs::path MakePlaylist()
    {
        std::ofstream m3u(m_root / "music" / "e2e-set.m3u");
        for (double bpm : kTempos) {
            const fs::path wav = m_root / "music" / ("click" + std::to_string(int(bpm)) + ".wav");
            const double beat = 60.0 / bpm;
            const int beats = int(20.0 / beat) + 1;
            const std::string pad = std::to_string(beat - 0.01);
            EXPECT_EQ(RunBounded({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.01",
                                  "sine", "1000", "pad", "0", pad, "repeat", std::to_string(beats - 1)},
                                 m_log, 60000),
                      0);
            m3u << wav.string() << "\n";
            m_tracks.push_back(wav);
        }
        return m_root / "music" / "e2e-set.m3u";
    }

    // The engine's own output setting for the tap device (written by the engine itself), no
    // demo library, and a 1280x800 window that is not maximised with its pane ratios.
    void SeedSettings()
    {
        const LONG index = playertest::AlsaDeviceIndex("cvtap");
        ASSERT_GE(index, 0) << "ALSA does not list the tap device";
        ASSERT_NO_FATAL_FAILURE(e2e::SeedAlsaOutput(kProduct, index));
        fs::remove(Tap());

        ASSERT_EQ(OpenSettingsKey(kProduct), 0);
        const int32_t layout[4] = {0, 0, kScreenWidth, kScreenHeight};
        ASSERT_EQ(WriteSettingBinary(u"Window Layout", CCVData(sizeof layout, reinterpret_cast<const BYTE*>(layout))), 0);
        ASSERT_EQ(WriteSettingDword(u"Window Attributes", 0x10000000), 0);
        ASSERT_EQ(WriteSettingDword(u"Catalog Width", 5000), 0);
        ASSERT_EQ(WriteSettingDword(u"Timeline Height", 3000), 0);
        CloseSettingsKey();
    }

    // Waits (inotify on the folder, bounded) until the tap holds `wanted` clicks in a row at
    // the tempo; the onsets found.
    std::vector<int64_t> WaitForClicks(size_t wanted, double bpm, int timeoutMs)
    {
        const int fd = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(fd, m_root.c_str(), IN_MODIFY | IN_CREATE);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<int64_t> onsets;
        for (;;) {
            onsets = ClickOnsets(ReadFile(Tap()));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (StableRunAt(onsets, bpm) >= wanted || left.count() <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) == 1) {
                char events[4096];
                (void)!read(fd, events, sizeof events);
            }
        }
        close(fd);
        return onsets;
    }

    fs::path m_root;
    std::string m_log;
    std::vector<fs::path> m_tracks;
};

TEST_F(FrontEndEndToEnd, PlaysTheCommandLinePlaylistAndClosesCleanlyOnSigterm)
{
    const char* program = std::getenv("CV_FRONTEND_PROGRAM");
    ASSERT_TRUE(program && *program) << "CV_FRONTEND_PROGRAM names the program";
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on an X server of its own (tests/own-x-server.sh)";
    WriteAlsaTap();
    const fs::path m3u = MakePlaylist();
    ASSERT_NO_FATAL_FAILURE(SeedSettings());

    const pid_t pid = Spawn({program, m3u.string()}, m_log);
    ASSERT_GT(pid, 0);
    // The title names the playlist once it is open; then Space on the focused frame plays.
    const std::string frame = WaitForWindow("e2e-set", m_root, m_log);
    const int found = frame.empty() ? -1 : KeysTo(frame, {"space"}, m_log);
    EXPECT_EQ(found, 0) << ReadFile(m_log);

    const std::vector<int64_t> onsets = found == 0 ? WaitForClicks(8, kTempos[0], 60000) : std::vector<int64_t>{};
    EXPECT_GE(StableRunAt(onsets, kTempos[0]), 8u) << onsets.size() << " clicks";

    // The three panes in the seeded geometry: the library and playlist side by side (two
    // long runs of similar length on one row), the timeline across the whole width, and the
    // library above the timeline (two runs on one column).
    const fs::path xwd = m_root / "screen.xwd";
    ASSERT_EQ(RunBounded({"xwd", "-root", "-silent", "-out", xwd.string()}, m_log, 30000), 0);
    Screenshot shot;
    ASSERT_TRUE(ReadXwd(ReadFile(xwd), &shot));
    ASSERT_EQ(shot.width, kScreenWidth);
    ASSERT_EQ(shot.height, kScreenHeight);
    std::set<uint32_t> colours(shot.rgb.begin(), shot.rgb.end());
    EXPECT_GT(colours.size(), 3u);
    bool sideBySide = false;
    bool acrossTheWidth = false;
    for (int y = 60; y < kScreenHeight - 20; y += 20) {
        std::vector<uint32_t> row(shot.rgb.begin() + size_t(y) * kScreenWidth,
                                  shot.rgb.begin() + size_t(y + 1) * kScreenWidth);
        const auto runs = LongRuns(row, kScreenWidth / 4);
        // Each pane paints its own face (the library its list's background), so the two runs
        // may differ in colour; their lengths tell the halves.
        if (runs.size() == 2 && std::abs(runs[0].second - runs[1].second) < kScreenWidth / 8)
            sideBySide = true;
        if (runs.size() == 1 && runs[0].second > kScreenWidth * 9 / 10)
            acrossTheWidth = true;
    }
    std::vector<uint32_t> column;
    for (int y = 0; y < kScreenHeight; ++y)
        column.push_back(shot.At(kScreenWidth / 4, y));
    const auto columnRuns = LongRuns(column, kScreenHeight / 10);
    EXPECT_TRUE(sideBySide);
    EXPECT_TRUE(acrossTheWidth);
    EXPECT_GE(columnRuns.size(), 2u);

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

    ASSERT_EQ(OpenSettingsKeyReadOnly(kProduct), 0);
    EXPECT_EQ(ReadSettingDword(u"Application Start Count", 99), 0u);
    const CCVString recent = ReadSettingString(u"Most Recent PlayList", u"");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(recent.View())), m3u.string());
    CCVData* layout = ReadSettingBinary(u"Window Layout");
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->GetSize(), 16u);
    layout->Release();
    EXPECT_EQ(ReadSettingDword(u"Catalog Width", 0), 5000u);
    EXPECT_EQ(ReadSettingDword(u"Timeline Height", 0), 3000u);
    CCVString dataFolder;
    GetEngineDataFolder(&dataFolder);
    CCVString crashFolder;
    GetCrashDumpFolder(&crashFolder);
    CloseSettingsKey();

    const std::string saved = ReadFile(fs::path(Utf16ToUtf8(std::u16string(dataFolder.View()))) / "defaultplaylist.cvp");
    ASSERT_FALSE(saved.empty());
    for (const fs::path& track : m_tracks) {
        const std::string name = track.filename().string();
        std::string wide;
        for (char c : name)
            wide += std::string{c, '\0'};
        EXPECT_TRUE(saved.find(name) != std::string::npos || saved.find(wide) != std::string::npos) << name;
    }
    const fs::path crash(Utf16ToUtf8(std::u16string(crashFolder.View())));
    EXPECT_TRUE(!fs::exists(crash) || fs::is_empty(crash)) << "a crash dump was written";
}

}  // namespace

namespace {

// The seeded 1280x800 layout: the playlist's two-line rows (first text line of row n at
// kPlaylistRowY + n * kPlaylistRowStep) and the timeline's track strips (kTrackTop + n *
// kTrackStep), whose segments lie between kTimelineLeft and the meters at kTimelineRight.
constexpr int kPlaylistX = 720;
constexpr int kPlaylistRowY = 94;
constexpr int kPlaylistRowStep = 34;
constexpr int kTrackTop = 310;
constexpr int kTrackStep = 111;
constexpr int kTimelineLeft = 246;
constexpr int kTimelineRight = 1218;
constexpr int kSegmentMinWidth = 10;
// The timeline's status strip, right of its first tool bar.
constexpr int kStatusLeft = 52;
constexpr int kStatusTop = 265;
constexpr int kStatusRight = 540;
constexpr int kStatusBottom = 281;

// Colours within a few steps per channel: the segment's gradient lands a step apart on strips
// whose tops differ by a pixel.
bool Near(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 6)
            return false;
    return true;
}

// The span along row y of the timeline (from kTimelineLeft) from the first to the last pixel
// near colour (envelope lines and markers drawn over a segment break it into runs): its
// first x and width, or (-1, 0) when it is narrower than kSegmentMinWidth.
std::pair<int, int> SpanNear(const Screenshot& shot, int y, uint32_t colour)
{
    int first = -1;
    int last = -1;
    for (int x = kTimelineLeft; x < kTimelineRight; ++x) {
        if (Near(shot.At(x, y), colour)) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    if (first < 0 || last - first + 1 < kSegmentMinWidth)
        return {-1, 0};
    return {first, last - first + 1};
}

// Three segments, one per strip, painted in the waveform body's gradient, each starting
// after the one above and overlapping it: the overlaps are the transitions the analysis
// computes from the tempos (before it the segments only sit end to end).
bool ThreeAnalysedSegments(const Screenshot& shot)
{
    constexpr int kProbeRow = 50;
    const uint32_t body = shot.At(kTimelineLeft + 5, kTrackTop + kProbeRow);
    if (body == 0 || Near(body, shot.At(kTimelineLeft + 400, kTrackTop + kProbeRow)))
        return false;
    std::pair<int, int> above{-1, 0};
    for (int track = 0; track < 3; ++track) {
        const auto run = SpanNear(shot, kTrackTop + track * kTrackStep + kProbeRow, body);
        if (run.first < 0 || run.second > 200)
            return false;
        if (track > 0 && (run.first <= above.first || run.first >= above.first + above.second))
            return false;
        above = run;
    }
    return true;
}

// The playlist's insertion line: a pixel row below the third row (kInsertBandTop to
// kInsertBandBottom) drawn across the list in a colour the same row did not have before.
constexpr int kInsertBandTop = kPlaylistRowY + 2 * kPlaylistRowStep + 10;
constexpr int kInsertBandBottom = kPlaylistRowY + 4 * kPlaylistRowStep;
constexpr int kPlaylistLeft = 655;
constexpr int kPlaylistRight = 1245;

bool InsertLineBelowRows(const Screenshot& before, const Screenshot& now)
{
    for (int y = kInsertBandTop; y < kInsertBandBottom; ++y) {
        auto line = [&](const Screenshot& shot) {
            return std::vector<uint32_t>(shot.rgb.begin() + size_t(y) * size_t(shot.width) + kPlaylistLeft,
                                         shot.rgb.begin() + size_t(y) * size_t(shot.width) + kPlaylistRight);
        };
        const auto runs = LongRuns(line(now), (kPlaylistRight - kPlaylistLeft) * 3 / 4);
        const auto was = LongRuns(line(before), (kPlaylistRight - kPlaylistLeft) * 3 / 4);
        if (!runs.empty() && (was.empty() || was[0].first != runs[0].first))
            return true;
    }
    return false;
}

// A rectangle of a screenshot, for comparing one control's pixels between screenshots.
std::vector<uint32_t> Region(const Screenshot& shot, int left, int top, int right, int bottom)
{
    std::vector<uint32_t> pixels;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            pixels.push_back(shot.At(x, y));
    return pixels;
}

// The playlist's rows hold two lines each: the current track's row is one band of its own
// colour, kPlaylistRowStep high, down a column right of the texts.
bool TwoLineRows(const Screenshot& shot)
{
    std::vector<uint32_t> column;
    for (int y = kPlaylistRowY - 10; y < kInsertBandBottom; ++y)
        column.push_back(shot.At(kPlaylistX + 300, y));
    const auto runs = LongRuns(column, kPlaylistRowStep / 2);
    if (runs.empty())
        return false;
    const uint32_t background = runs.back().first;
    for (const auto& [colour, length] : runs)
        if (colour != background && std::abs(length - kPlaylistRowStep) <= 2)
            return true;
    return false;
}

// The library's one-line rows (the first at kPlaylistRowY, kLibraryRowStep apart) that show
// a title: dark text pixels in the title column.
constexpr int kLibraryRowStep = 17;
constexpr int kLibraryTitleLeft = 17;
constexpr int kLibraryTitleRight = 120;
constexpr int kTextPixels = 20;

int LibraryRowsWithText(const Screenshot& shot)
{
    int rows = 0;
    for (int row = 0; row < 6; ++row) {
        const int y = kPlaylistRowY + row * kLibraryRowStep;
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

// The library's tempo column once every file is analysed: each row's text ends before
// kLibraryTempoEnd, where "Scanning..." runs on.
constexpr int kLibraryTempoLeft = 333;
constexpr int kLibraryTempoEnd = 370;
constexpr int kLibraryTempoRight = 420;

bool LibraryTemposShown(const Screenshot& shot)
{
    for (int row = 0; row < 3; ++row) {
        const int y = kPlaylistRowY + row * kLibraryRowStep;
        int inside = 0;
        int past = 0;
        for (int yy = y - 6; yy < y + 6; ++yy)
            for (int x = kLibraryTempoLeft; x < kLibraryTempoRight; ++x) {
                const uint32_t p = shot.At(x, yy);
                const bool dark = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 200;
                (x < kLibraryTempoEnd ? inside : past) += dark ? 1 : 0;
            }
        if (inside < kTextPixels || past > 0)
            return false;
    }
    return true;
}

// The files under dir (recursively) whose name ends with suffix.
std::vector<fs::path> FilesEndingWith(const fs::path& dir, const std::string& suffix)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(it->path());
    }
    return found;
}

// Where name first occurs in data as UTF-8 or UTF-16LE, or npos.
size_t FindName(const std::string& data, const std::string& name)
{
    std::string wide;
    for (char c : name)
        wide += std::string{c, '\0'};
    return std::min(data.find(name), data.find(wide));
}

TEST_F(FrontEndEndToEnd, AnalysesPrintsEditsReordersAndPlaysTheMix)
{
    const char* program = std::getenv("CV_FRONTEND_PROGRAM");
    ASSERT_TRUE(program && *program) << "CV_FRONTEND_PROGRAM names the program";
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on an X server of its own (tests/own-x-server.sh)";
    WriteAlsaTap();
    const fs::path m3u = MakePlaylist();
    ASSERT_NO_FATAL_FAILURE(SeedSettings());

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

    // The program starts, opens the playlist and analyses it: screenshots until the timeline
    // shows the analysed segments, bounded.
    const fs::path xwd = m_root / "screen.xwd";
    Screenshot shot;
    auto screenUntil = [&](const std::function<bool(const Screenshot&)>& done, int seconds = 30) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool reached = false;
        while (!reached && std::chrono::steady_clock::now() < until) {
            // A grab can fail while a window of another depth (the drag's picture) is mapped;
            // the next one reads the screen again.
            reached = RunBounded({"xwd", "-root", "-silent", "-out", xwd.string()}, m_log, 30000) == 0 &&
                      ReadXwd(ReadFile(xwd), &shot) && done(shot);
        }
        return reached;
    };
    const bool analysed = screenUntil([](const Screenshot& s) { return ThreeAnalysedSegments(s) && LibraryTemposShown(s); }, 90);
    ASSERT_TRUE(analysed) << "the timeline never showed three analysed segments";
    ASSERT_TRUE(e2e::WaitForNoAnalysisWork(kProduct, std::chrono::seconds(120))) << "the analysis never ran out of work";
    // The frame (titled after the playlist once it is open) takes the keys.
    const std::string frame = WaitForWindow("e2e-set", m_root, m_log, 30);
    ASSERT_FALSE(frame.empty()) << ReadFile(m_log);
    ASSERT_EQ(RunBounded({"xdotool", "windowfocus", "--sync", frame}, m_log, 30000), 0) << ReadFile(m_log);

    EXPECT_TRUE(TwoLineRows(shot)) << "the playlist's rows are not two lines high";
    EXPECT_EQ(LibraryRowsWithText(shot), 3) << "the library does not list the three files";

    // Ctrl+P opens the print dialog; its default print-to-file target takes the list
    // as a PDF, whose text is read once it holds the last title.
    auto printToPdf = [&](const std::vector<std::string>& keys) {
        for (const fs::path& old : FilesEndingWith(m_root / "home", ".pdf"))
            fs::remove(old);
        std::vector<std::string> args{"xdotool", "key"};
        args.insert(args.end(), keys.begin(), keys.end());
        EXPECT_EQ(RunBounded(args, m_log, 30000), 0) << ReadFile(m_log);
        const std::string print = WaitForWindow("^Print$", m_root, m_log, 30);
        EXPECT_FALSE(print.empty()) << ReadFile(m_log);
        if (!print.empty())
            EXPECT_EQ(KeysTo(print, {"Return"}, m_log), 0) << ReadFile(m_log);
        std::string text;
        const auto printDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < printDeadline) {
            const std::vector<fs::path> pdfs = FilesEndingWith(m_root / "home", ".pdf");
            if (pdfs.size() == 1 &&
                RunBounded({"pdftotext", "-layout", pdfs[0].string(), (m_root / "print.txt").string()}, m_log, 30000) == 0) {
                text = ReadFile(m_root / "print.txt");
                if (text.find("click128") != std::string::npos)
                    break;
            }
        }
        return text;
    };

    // The playlist: each title on a line with its track's tempo text.
    const std::string playlistText = printToPdf({"ctrl+p"});
    const std::regex tempo(R"(\b1[0-9]{2}\.[0-9]\b)");
    std::istringstream playlistLines(playlistText);
    std::map<std::string, bool> printedWithTempo;
    for (std::string line; std::getline(playlistLines, line);)
        for (const char* title : {"click120", "click125", "click128"})
            if (line.find(title) != std::string::npos)
                printedWithTempo[title] = std::regex_search(line, tempo);
    for (const char* title : {"click120", "click125", "click128"})
        EXPECT_TRUE(printedWithTempo[title]) << title << " not printed with a tempo:\n" << playlistText;

    // A click in the first track puts the cursor there; V adds a volume point under it (the
    // strip changes) and Ctrl+Z takes it away (the strip is as it was). Each state is read
    // from screenshots, bounded.
    auto strip = [&](const Screenshot& s) { return Region(s, kTimelineLeft, kTrackTop, kTimelineRight, kTrackTop + kTrackStep - 1); };
    ASSERT_TRUE(screenUntil([](const Screenshot&) { return true; }));
    const std::vector<uint32_t> unclicked = strip(shot);
    ASSERT_EQ(RunBounded({"xdotool", "mousemove", "--sync", std::to_string(kTimelineLeft + 10), std::to_string(kTrackTop + 80),
                          "click", "1"},
                         m_log, 30000),
              0);
    // The cursor is drawn once the strip changes and then holds still between two screenshots.
    std::vector<uint32_t> clicked;
    std::vector<uint32_t> previous;
    EXPECT_TRUE(screenUntil([&](const Screenshot& s) {
        const std::vector<uint32_t> now = strip(s);
        const bool settled = now != unclicked && now == previous;
        previous = now;
        return settled;
    })) << "the click left no cursor in the track";
    clicked = previous;
    ASSERT_EQ(RunBounded({"xdotool", "key", "v"}, m_log, 30000), 0);
    EXPECT_TRUE(screenUntil([&](const Screenshot& s) { return strip(s) != clicked; })) << "V added no volume point";
    ASSERT_EQ(RunBounded({"xdotool", "key", "ctrl+z"}, m_log, 30000), 0);
    EXPECT_TRUE(screenUntil([&](const Screenshot& s) { return strip(s) == clicked; })) << "Ctrl+Z left the volume point";

    // Row 1 dragged below row 3 moves the first track to the end of the mix. The drag's own
    // loop starts after the first move past the threshold; the pointer keeps moving below
    // row 3 until the list draws its insertion line there, then the button is released.
    ASSERT_EQ(RunBounded({"xwd", "-root", "-silent", "-out", xwd.string()}, m_log, 30000), 0);
    Screenshot before;
    ASSERT_TRUE(ReadXwd(ReadFile(xwd), &before));
    const std::string x = std::to_string(kPlaylistX);
    auto y = [](int row) { return std::to_string(kPlaylistRowY + row * kPlaylistRowStep); };
    ASSERT_EQ(RunBounded({"xdotool", "mousemove", "--sync", x, y(0), "mousedown", "1", "mousemove", "--sync", x, y(1)},
                         m_log, 30000),
              0);
    int step = 0;
    const bool marked = screenUntil([&](const Screenshot& s) {
        (void)RunBounded({"xdotool", "mousemove", "--sync", std::to_string(kPlaylistX + step++ % 2), y(3)}, m_log, 30000);
        return InsertLineBelowRows(before, s);
    });
    EXPECT_EQ(RunBounded({"xdotool", "mouseup", "1"}, m_log, 30000), 0);
    EXPECT_TRUE(marked) << "the playlist never showed where the dragged row would go";

    // Space plays the mix: the status strip's text changes.
    ASSERT_TRUE(screenUntil([](const Screenshot&) { return true; }));
    const std::vector<uint32_t> stopped = Region(shot, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom);
    ASSERT_EQ(RunBounded({"xdotool", "key", "space"}, m_log, 30000), 0);
    EXPECT_TRUE(screenUntil([&](const Screenshot& s) {
        return Region(s, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom) != stopped;
    })) << "the status strip did not change while playing";

    // The mix was edited, so the close asks whether to save the M3U (a box titled with the
    // program's name alone, the frame's title names the playlist); No closes without it.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const std::string question = WaitForWindow("^Corvantide[^-]*$", m_root, m_log, 30);
    EXPECT_FALSE(question.empty()) << "no question about the edited playlist";
    if (!question.empty())
        EXPECT_EQ(KeysTo(question, {"alt+n"}, m_log), 0);
    const int status = WaitExit(pid, 10000);
    ASSERT_GE(status, 0) << "still running 10 s after SIGTERM\n" << ReadFile(m_log);
    closer.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(m_log);

    ASSERT_EQ(OpenSettingsKeyReadOnly(kProduct), 0);
    CCVString dataFolder;
    GetEngineDataFolder(&dataFolder);
    CloseSettingsKey();
    const std::string saved = ReadFile(fs::path(Utf16ToUtf8(std::u16string(dataFolder.View()))) / "defaultplaylist.cvp");
    const size_t first = FindName(saved, "click120.wav");
    const size_t second = FindName(saved, "click125.wav");
    const size_t third = FindName(saved, "click128.wav");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(second, third);
    EXPECT_LT(third, first) << "row 1 was not moved below row 3";
}

}  // namespace
