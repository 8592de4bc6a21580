// The main program's file export end to end on an X server of its own (tests/own-x-server.sh runs this
// test): a playlist of one click track is given on the command line, File > Export Playlist to
// File writes a wave file through the save dialog, the progress and the result message. The
// file must hold the whole mix, to a frame, with its clicks at the track's tempo, and the
// chosen type and format are kept.
//
// Every wait is bounded and waits on an event or a condition: a helper's exit, a window
// appearing or ending (xwininfo), a screenshot showing the save dialog's name box focused and
// then holding the typed name, the program's exit after SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../../CvEngine/playback/tests/NullDeviceOutput.h"
#include "CCatalog.h"
#include "CCvEngineMain.h"
#include "EndToEndEngine.h"
#include "EndToEndProcess.h"
#include "EngineFolders.h"
#include "IMixManager.h"
#include "IPlayer.h"
#include "PlayerTypes.h"
#include "SettingsStore.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;
constexpr double kTempo = 120.0;
const WCHAR kProduct[] = u"Corvantide Engine Sprint 7";
// The program's message boxes carry its name as their title.
const char kMessageTitle[] = "^Corvantide Sprint 7$";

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

struct Wave {
    int channels = 0;
    int bits = 0;
    int rate = 0;
    std::string data;
};

// The format and the data chunk of a RIFF wave file.
bool ReadWave(const std::string& file, Wave* wave)
{
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0)
        return false;
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= file.size()) {
        uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        const std::string id = file.substr(at, 4);
        const size_t body = at + 8;
        if (body + size > file.size())
            return false;
        if (id == "fmt " && size >= 16) {
            uint16_t channels = 0, bits = 0;
            uint32_t rate = 0;
            std::memcpy(&channels, file.data() + body + 2, 2);
            std::memcpy(&rate, file.data() + body + 4, 4);
            std::memcpy(&bits, file.data() + body + 14, 2);
            wave->channels = channels;
            wave->rate = int(rate);
            wave->bits = bits;
            haveFormat = true;
        } else if (id == "data") {
            wave->data = file.substr(body, size);
            return haveFormat;
        }
        at = body + size + (size & 1);
    }
    return false;
}

// The save dialog's name box once it has the focus: a line edit draws its focus frame in the
// highlight colour (blue well above red), the only long blue line in the dialog. Its top edge
// is at row y, from x0 to x1; y < 0 when no such line is shown.
struct NameBox {
    int y = -1;
    int x0 = 0;
    int x1 = 0;
};
constexpr int kFocusFrameRun = 200;  // px; the name box is about 430 px wide, a folder icon 20
constexpr int kFocusBlueOverRed = 80;

NameBox FocusedNameBox(const Screenshot& shot)
{
    for (int y = 0; y < shot.height; ++y) {
        int run = 0;
        for (int x = 0; x < shot.width; ++x) {
            const uint32_t p = shot.At(x, y);
            run = int(p & 0xFF) - int((p >> 16) & 0xFF) > kFocusBlueOverRed ? run + 1 : 0;
            if (run >= kFocusFrameRun) {
                int end = x;
                while (end + 1 < shot.width && int(shot.At(end + 1, y) & 0xFF) - int((shot.At(end + 1, y) >> 16) & 0xFF) >
                                                   kFocusBlueOverRed)
                    ++end;
                return {y, x - run + 1, end};
            }
        }
    }
    return {};
}

// Whether the focused name box holds text: more dark pixels inside it than its text cursor
// (one pixel wide, at most the box's height) has.
constexpr int kNameBoxInside = 18;  // px below the top edge that lie inside the box
constexpr int kTextPixels = 40;

bool NameBoxHoldsText(const Screenshot& shot)
{
    const NameBox box = FocusedNameBox(shot);
    if (box.y < 0)
        return false;
    int dark = 0;
    for (int y = box.y + 2; y < std::min(shot.height, box.y + kNameBoxInside); ++y)
        for (int x = box.x0 + 2; x < box.x1 - 2; ++x) {
            const uint32_t p = shot.At(x, y);
            dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 300 ? 1 : 0;
        }
    return dark > kTextPixels;
}

// Click onsets (frame numbers) in 16-bit stereo: a sample above a tenth of full scale after at
// least 50 ms below it.
std::vector<int64_t> ClickOnsets(const std::string& raw)
{
    std::vector<int64_t> onsets;
    const size_t frames = raw.size() / 4;
    int64_t quiet = kRate;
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

// Consecutive click gaps within 1 ms of the beat at bpm: the longest run.
size_t StableRunAt(const std::vector<int64_t>& onsets, double bpm)
{
    size_t best = 0;
    size_t run = 0;
    const double beat = 60.0 * kRate / bpm;
    for (size_t i = 1; i < onsets.size(); ++i) {
        run = std::abs(double(onsets[i] - onsets[i - 1]) - beat) <= 44.0 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

class ExportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("CV_TEST_TMP");
        m_root = (base && *base ? fs::path(base) : fs::temp_directory_path()) / ("ExportE2E-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        for (const char* sub : {"home", "config", "share", "music", "out"})
            fs::create_directories(m_root / sub);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "share").c_str(), 1);
        m_log = (m_root / "program.log").string();
    }
    void TearDown() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        CloseSettingsKey();
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(m_root, ec);
        }
    }

    // One 20-second click track at 120 BPM (sox) and an M3U of it.
    fs::path MakePlaylist()
    {
        m_track = m_root / "music" / "click120.wav";
        const double beat = 60.0 / kTempo;
        EXPECT_EQ(RunBounded({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", m_track.string(), "synth", "0.01",
                              "sine", "1000", "pad", "0", std::to_string(beat - 0.01), "repeat", "39"},
                             m_log, 60000),
                  0);
        std::ofstream(m_root / "music" / "e2e-export.m3u") << m_track.string() << "\n";
        return m_root / "music" / "e2e-export.m3u";
    }

    // The engine's output on ALSA's null device, no demo library.
    void SeedSettings() { ASSERT_NO_FATAL_FAILURE(e2e::SeedNullDeviceOutput(kProduct)); }

    int64_t KeptMixFrames() { return e2e::KeptMixFrames(kProduct, kRate); }

    // Starts the program on the playlist and waits for its frame to show the playlist.
    std::string Start(const fs::path& m3u)
    {
        const char* program = std::getenv("CV_FRONTEND_PROGRAM");
        EXPECT_TRUE(program && *program) << "CV_FRONTEND_PROGRAM names the program";
        if (!program || !*program)
            return {};
        m_pid = Spawn({program, m3u.string()}, m_log);
        EXPECT_GT(m_pid, 0);
        return WaitForWindow("e2e-export", m_root, m_log);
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

    fs::path m_root;
    fs::path m_track;
    std::string m_log;
    pid_t m_pid = -1;
};

TEST_F(ExportEndToEnd, ExportsTheWholeMixToAWaveFile)
{
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on an X server of its own (tests/own-x-server.sh)";
    const fs::path m3u = MakePlaylist();
    ASSERT_NO_FATAL_FAILURE(SeedSettings());
    const std::string frame = Start(m3u);
    ASSERT_FALSE(frame.empty()) << ReadFile(m_log);

    // File > Export Playlist to File. While the track is still being analysed the program asks
    // first, and the answer is OK: the mix is then exported as it stands, unanalysed or, when
    // the analysis lands before the export starts, analysed.
    ASSERT_EQ(KeysTo(frame, {"alt+f", "e"}, m_log), 0);
    std::string dialog = WaitForWindow(std::string("Export Playlist to File|") + kMessageTitle, m_root, m_log);
    ASSERT_FALSE(dialog.empty()) << ReadFile(m_log);
    const bool asked = WindowName(dialog, m_root) == "Corvantide Sprint 7";
    if (asked) {
        ASSERT_EQ(Answer(dialog, "Return", m_log), 0);
        dialog = WaitForWindow("Export Playlist to File", m_root, m_log);
    }
    ASSERT_FALSE(dialog.empty());
    // Keys reach the name box only once the toolkit has made the dialog active and the box
    // shows its focus; typed earlier they go to whatever held the focus before. The name is
    // confirmed once the box shows it. The last screenshot stays with a failed test's files.
    const fs::path shotFile = m_root / "save.xwd";
    ASSERT_TRUE(WaitForScreenshot(dialog, shotFile, m_log, 60, [](const Screenshot& s) { return FocusedNameBox(s).y >= 0; }))
        << "the name box never showed the focus; see " << shotFile;
    const fs::path target = m_root / "out" / "friday";
    ASSERT_EQ(RunBounded({"xdotool", "windowfocus", "--sync", dialog, "type", target.string()}, m_log, 30000), 0);
    ASSERT_TRUE(WaitForScreenshot(dialog, shotFile, m_log, 60, NameBoxHoldsText))
        << "the typed name never showed in the name box; see " << shotFile;
    ASSERT_EQ(KeysTo(dialog, {"Return"}, m_log), 0);
    // The progress dialog follows the export; the result message comes once it has ended.
    const std::string done = WaitForWindow(kMessageTitle, m_root, m_log);
    ASSERT_FALSE(done.empty()) << ReadFile(m_log);
    ASSERT_EQ(Answer(done, "Return", m_log), 0);

    ASSERT_NO_FATAL_FAILURE(Stop());

    Wave exported;
    ASSERT_TRUE(ReadWave(ReadFile(fs::path(target.string() + ".wav")), &exported)) << ReadFile(m_log);
    EXPECT_EQ(exported.channels, 2);
    EXPECT_EQ(exported.bits, 16);
    EXPECT_EQ(exported.rate, kRate);
    // The mix as kept at close is the analysed one; an unanalysed mix of one track is the track.
    Wave track;
    ASSERT_TRUE(ReadWave(ReadFile(m_track), &track));
    const int64_t analysedFrames = KeptMixFrames();
    const int64_t trackFrames = int64_t(track.data.size() / 4);
    const int64_t exportedFrames = int64_t(exported.data.size() / 4);
    const bool analysedLength = std::abs(exportedFrames - analysedFrames) <= 1;
    const bool unanalysedLength = asked && std::abs(exportedFrames - trackFrames) <= 1;
    EXPECT_TRUE(analysedLength || unanalysedLength)
        << exportedFrames << " frames; the analysed mix " << analysedFrames << ", the track " << trackFrames
        << (asked ? " (asked about the analysis)" : "");
    // The mix fades the track in and out; between the fades the clicks keep the track's beat.
    const std::vector<int64_t> onsets = ClickOnsets(exported.data);
    EXPECT_GE(StableRunAt(onsets, kTempo), 10u) << onsets.size() << " clicks";

    ASSERT_EQ(OpenSettingsKeyReadOnly(kProduct), 0);
    EXPECT_EQ(ReadSettingDword(u"Export Type", 0), 1u);
    EXPECT_EQ(ReadSettingDword(u"Export Format", 0), 1u);
}

}  // namespace
