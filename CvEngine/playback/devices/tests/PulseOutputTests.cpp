// The PulseAudio outputs on a running server's null sinks, each test on a sink without rewinds
// and on one with them (a sink that rewinds renders far ahead while idle and takes back what
// it rendered when a stream needs it, as sound cards do): play at the device rate without
// underruns, what a four-channel sink receives from the pair output (also while another stream
// makes the sink rewind), the reported position against what the sink's monitor records, stop
// and restart, the fill rules and the failures of Open.
#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "CPlayerOutputDSound.h"
#include "CPlayerOutputDSoundMulti.h"
#include "DeviceTestSupport.h"
#include "PrivateSoundServers.h"

using devicetest::MeasurePositionRate;
using devicetest::WaitFor;
using devicetest::WaitUntilHeard;

namespace {

TEST(PulseOutput, SinkIdsAreStableAndDistinct)
{
    EXPECT_EQ(PulseSinkId("null"), PulseSinkId("null"));
    EXPECT_NE(PulseSinkId("null"), PulseSinkId("nulm"));
    EXPECT_NE(PulseSinkId(""), GUID_NULL);
}

// The stereo and four-channel sinks test.sh makes, without rewinds and with them.
struct SinkKind {
    const char* stereo;
    const char* quad;
    const char* name;
};
constexpr SinkKind kSinkKinds[] = {{"null", "cvquad", "no rewinds"}, {"rewinding", "cvquadrewinding", "rewinds"}};

bool SinkListed(const char* name)
{
    std::vector<PULSE_SINK> sinks;
    if (FAILED(PulseListSinks(&sinks)))
        return false;
    return std::any_of(sinks.begin(), sinks.end(), [&](const PULSE_SINK& s) { return s.name == name; });
}

// Runs body for each kind of sink test.sh made; one that is not there is said and left.
template <class Body> void ForEachSinkKind(Body body)
{
    for (const SinkKind& kind : kSinkKinds) {
        SCOPED_TRACE(kind.name);
        if (!SinkListed(kind.stereo)) {
            std::printf("  sinks with %s: not on the server (test.sh makes them): left out\n", kind.name);
            continue;
        }
        body(kind);
    }
}

// A pair output's monitor recording of a four-channel sink, all four channels as they are.
pa_simple* RecordMonitor(const char* sink, int* error)
{
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, 44100, 4};
    pa_channel_map map;
    CPulseDevice::FourChannelMap(&map);
    const std::string source = std::string(sink) + ".monitor";
    return pa_simple_new(nullptr, "Corvantide test", PA_STREAM_RECORD, source.c_str(), "monitor", &sampleFormat, &map,
                         nullptr, error);
}

// Checks a recording of the pair output on pair 1: past the silence before its start the
// counter arrives in channels 3 and 4 (the fourth its negation) for at least a second, and the
// first two stay silent; exact: frame after frame. A rewinding sink's monitor is no exact
// record (what the sink takes back has reached it already), so there only the first holds.
void ExpectCounterOnTheRearPair(const std::vector<float>& frames, bool exact)
{
    const size_t count = frames.size() / 4;
    size_t first = 0;
    while (first < count && frames[first * 4 + 2] == 0.0f)
        ++first;
    ASSERT_LT(first + 44100, count) << "the counter did not arrive on the rear pair";
    size_t runs = 0, silentFront = 0, mirrored = 0;
    for (size_t f = first; f + 1 < count; ++f) {
        const float* a = &frames[f * 4];
        const float* b = a + 4;
        silentFront += a[0] == 0.0f && a[1] == 0.0f;
        mirrored += a[3] == -a[2];
        float step = b[2] - a[2];
        if (step < 0)
            step += 1.0f; // the counter wraps at 32768
        runs += std::fabs(step - 1.0f / 32768.0f) < 1e-6f;
    }
    const size_t n = count - 1 - first;
    EXPECT_EQ(silentFront, n);
    if (exact) {
        EXPECT_EQ(mirrored, n);
        EXPECT_GT(double(runs), 0.999 * double(n)) << "frames lost or repeated: " << n - runs << " of " << n;
    }
}

// How long the output may be held up (its thread, or the server taking its data in) before the
// stream runs dry: what the ring plays, less what the output may leave unfilled (a fill smaller
// than kMinFillBytes waits for the next turn) and the step the sink takes at once (the request
// size, at most kMinFillBytes). frameBytes: a frame of the stream.
double SlackMs(const CPlayerOutputDSound& out, DWORD frameBytes)
{
    return 1000.0 * (double(out.GetRingBytes()) - 2.0 * CPlayerOutputDSound::kMinFillBytes) / (44100.0 * frameBytes);
}

struct PlayCase {
    const char* name;
    bool pair;
    int sampleKind;
    double seconds;
    bool rewinding; // also on the sinks that rewind (whose clock is coarse: a long span)
};

// Once heard, the position moves at the device rate and the output never runs dry.
TEST(PulseOutput, PlaysWithoutUnderrunsAtTheDeviceRate)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    static constexpr PlayCase kCases[] = {
        {"float stereo", false, 1, 10.0, true},
        {"16-bit stereo", false, 2, 3.0, false},
        {"pair 1 of four channels", true, 1, 3.0, false},
    };
    ForEachSinkKind([&](const SinkKind& kind) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            if (kind.stereo != kSinkKinds[0].stereo && !c.rewinding)
                continue;
            CTestPlayerInput input(c.sampleKind);
            CPlayerOutputDSound* out = c.pair ? new CPlayerOutputDSoundMulti : new CPlayerOutputDSound;
            out->SetBufferSize(CPlayerOutput::RoundBufferSize(52480));
            out->SetInput(&input, c.pair ? 1 : 0);
            out->SetDevice(PulseSinkId(c.pair ? kind.quad : kind.stereo));
            ASSERT_EQ(out->Open(), S_OK);
            ASSERT_EQ(out->Play(), S_OK);
            ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 30000));
            EXPECT_TRUE(input.m_active.load());
            // A second heard first: a sink that was idle settles to the stream's latency
            // (a rewinding one may run dry once meanwhile, taking more than one ring at once).
            ASSERT_TRUE(WaitUntilHeard(input, 44100, 10000));
            const int underruns = out->GetUnderruns();
            input.m_longestReportGap.store(0);
            out->TakeLongestServerAnswerMs();
            const double rate = MeasurePositionRate(input, c.seconds, [&] { return out->GetUnderruns(); });
            EXPECT_NEAR(rate, 44100.0, 44100.0 * 0.005);
            devicetest::ExpectNoUnderrunUnlessStarved(out->GetUnderruns() - underruns, input,
                                                      SlackMs(*out, input.BlockAlign() * (c.pair ? 2 : 1)),
                                                      out->TakeLongestServerAnswerMs());
            std::printf("  %s, %s, %.0f s: stream position %.1f frames/s, underruns %d (%d while settling)\n",
                        kind.name, c.name, c.seconds, rate, out->GetUnderruns() - underruns, underruns);
            EXPECT_EQ(out->Stop(), S_OK);
            EXPECT_FALSE(input.m_active.load());
            EXPECT_EQ(out->Close(), S_OK);
            out->Release();
            EXPECT_TRUE(WaitFor([&] { return input.m_outputRuns.load() == 0; }, 30000));
            EXPECT_EQ(input.m_refs.load(), 1);
        }
    });
}

TEST(PulseOutput, UnderrunsAreCountedWhenTheStreamStalls)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    ForEachSinkKind([&](const SinkKind& kind) {
        CTestPlayerInput input(1);
        CPlayerOutputDSound* out = new CPlayerOutputDSound;
        out->SetBufferSize(14336);
        out->SetInput(&input, 0);
        out->SetDevice(PulseSinkId(kind.stereo));
        ASSERT_EQ(out->Open(), S_OK);
        input.m_longestReportGap.store(0);
        out->TakeLongestServerAnswerMs();
        out->Play();
        ASSERT_TRUE(WaitUntilHeard(input, 4410, 10000));
        devicetest::ExpectNoUnderrunUnlessStarved(out->GetUnderruns(), input, SlackMs(*out, input.BlockAlign()), out->TakeLongestServerAnswerMs());
        const int before = out->GetUnderruns();
        input.m_stallOnceMs.store(400); // ten times the ring
        EXPECT_TRUE(WaitFor([&] { return out->GetUnderruns() > before; }, 30000));
        out->Close();
        out->Release();
    });
}

// Reads the four channels of a four-channel sink's monitor while the pair output plays on pair 1.
TEST(PulseOutput, PairOutputFillsOnlyItsOwnPair)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    ForEachSinkKind([&](const SinkKind& kind) {
        int error = 0;
        pa_simple* rec = RecordMonitor(kind.quad, &error);
        ASSERT_NE(rec, nullptr) << "the four-channel null sink " << kind.quad << " is missing (test.sh loads it): " << error;
        CTestPlayerInput input(1);
        auto* out = new CPlayerOutputDSoundMulti;
        out->SetBufferSize(52480);
        out->SetInput(&input, 1);
        EXPECT_EQ(out->GetPair(), 1);
        out->SetDevice(PulseSinkId(kind.quad));
        ASSERT_EQ(out->Open(), S_OK);
        out->Play();
        ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 30000));
        // Long enough for a sink that first plays out what it rendered while idle.
        std::vector<float> frames(size_t(5 * 44100) * 4);
        ASSERT_EQ(pa_simple_read(rec, frames.data(), frames.size() * sizeof(float), &error), 0);
        pa_simple_free(rec);
        out->Close();
        out->Release();
        ExpectCounterOnTheRearPair(frames, kind.stereo == kSinkKinds[0].stereo);
    });
}

// Another stream on the sink that runs dry again and again makes a rewinding sink take back
// what it had rendered each time that stream comes back, and the server then asks this output
// for less for a while: nothing more may be written than it asks for (the server would drop it:
// an overflow), and the output keeps pace without running dry.
TEST(PulseOutput, WritesNoMoreThanAskedWhileTheSinkRewinds)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    if (!SinkListed("rewinding"))
        GTEST_SKIP() << "the rewinding sink is missing (test.sh loads it)";
    CTestPlayerInput input(1);
    auto* out = new CPlayerOutputDSound;
    out->SetBufferSize(52480);
    out->SetInput(&input, 0);
    out->SetDevice(PulseSinkId("rewinding"));
    ASSERT_EQ(out->Open(), S_OK);
    out->Play();
    ASSERT_TRUE(WaitUntilHeard(input, 44100, 10000));
    const int underruns = out->GetUnderruns();
    input.m_longestReportGap.store(0);
    out->TakeLongestServerAnswerMs();

    // The disturbing stream: bursts of 20 ms with gaps of 80 ms between, each one a new start
    // after running dry.
    std::atomic<bool> disturbing{true};
    std::atomic<int> bursts{0};
    std::thread disturber([&] {
        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, 44100, 2};
        int e = 0;
        pa_simple* play = pa_simple_new(nullptr, "Corvantide test", PA_STREAM_PLAYBACK, "rewinding", "disturber",
                                        &sampleFormat, nullptr, nullptr, &e);
        if (!play)
            return;
        const std::vector<float> burst(882 * 2, 0.25f);
        while (disturbing.load()) {
            pa_simple_write(play, burst.data(), burst.size() * sizeof(float), &e);
            bursts.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // runs dry in between
        }
        pa_simple_free(play);
    });
    // Measured over a long span: the rewinding null sink's clock is coarse (its readings over a
    // few seconds stray by more than the bound), as in the plain rate test on that sink.
    const double rate = MeasurePositionRate(input, 10.0, [&] { return out->GetUnderruns(); });
    disturbing.store(false);
    disturber.join();
    EXPECT_GT(bursts.load(), 25);
    EXPECT_EQ(out->GetOverflows(), 0);
    devicetest::ExpectNoUnderrunUnlessStarved(out->GetUnderruns() - underruns, input, SlackMs(*out, input.BlockAlign()), out->TakeLongestServerAnswerMs());
    EXPECT_NEAR(rate, 44100.0, 44100.0 * 0.005);
    std::printf("  beside %d bursts of another stream: %.1f frames/s, %d overflows, %d underruns\n", bursts.load(),
                rate, out->GetOverflows(), out->GetUnderruns() - underruns);
    out->Close();
    out->Release();
}

// The position the output reports (what it read less the latency it reports) against the
// sink's monitor, which records each frame as the sink renders it. The monitor comes in 10-ms
// pieces; each reading is taken as a piece arrives, against the piece's last frame (which the
// sink has just rendered), and only for pieces the recorder was waiting for: a piece that was
// queued already came late (a loaded machine ran the recorder late) and would show the delay,
// not the position. Readings taken at any other moment would set the position against a frame
// rendered up to a piece earlier and show the piece's length.
// From the first moment on, when a sink that was idle still plays out (for seconds, on one that
// rewinds) what it had rendered before the stream came, the position never runs ahead of what
// the sink rendered (beyond the delivery of the monitor's pieces); once the stream is heard it
// is the frame the sink renders (the median of the readings): at most a 10-ms piece behind the
// last frame the monitor brought (a sink without rewinds renders that far ahead of what it
// plays) and at most 5 ms ahead of it (the piece's delivery).
void ExpectPositionIsWhatTheSinkRenders(const char* sink, const char* what)
{
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, 44100, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = 441 * 8;
    int error = 0;
    const std::string source = std::string(sink) + ".monitor";
    pa_simple* rec = pa_simple_new(nullptr, "Corvantide test", PA_STREAM_RECORD, source.c_str(), "monitor",
                                   &sampleFormat, nullptr, &attr, &error);
    ASSERT_NE(rec, nullptr) << error;
    CTestPlayerInput input(1);
    std::atomic<bool> recording{true};
    std::atomic<int> pieces{0};
    std::vector<double> ahead; // ms, every reading
    std::vector<double> heard; // ms, once the stream is heard
    std::thread recorder([&] {
        std::vector<float> piece(441 * 2);
        double wraps = 0, last = 0, rendered = -1.0;
        while (recording.load()) {
            const auto asked = std::chrono::steady_clock::now();
            if (pa_simple_read(rec, piece.data(), piece.size() * sizeof(float), &error) != 0)
                break;
            // A read that returned at once found the piece queued: it arrived earlier.
            const bool waited = std::chrono::steady_clock::now() - asked > std::chrono::microseconds(500);
            for (size_t f = 0; f < 441; ++f) {
                const float v = piece[2 * f];
                if (v == 0.0f)
                    continue; // silence (or the counter's zero)
                const double frame = double(v) * 32768.0;
                if (frame < last - 16384)
                    wraps += 32768; // the counter wrapped
                last = frame;
                rendered = wraps + frame;
            }
            double reported = 0;
            if (waited && input.ReportedPosition(&reported)) {
                ahead.push_back((reported - std::max(rendered, 0.0)) / 44.1);
                if (rendered > 0)
                    heard.push_back((reported - rendered) / 44.1);
            }
            pieces.fetch_add(1);
        }
    });
    auto* out = new CPlayerOutputDSound;
    out->SetBufferSize(52480);
    out->SetInput(&input, 0);
    out->SetDevice(PulseSinkId(sink));
    ASSERT_EQ(out->Open(), S_OK);
    ASSERT_EQ(out->Play(), S_OK);
    // Four seconds of the monitor's pieces (the sink's own clock), however late they come.
    const int first = pieces.load();
    EXPECT_TRUE(WaitFor([&] { return pieces.load() >= first + 400; }, 30000));
    recording.store(false);
    out->Close();
    out->Release();
    recorder.join();
    pa_simple_free(rec);
    ASSERT_GT(heard.size(), 100u) << "the stream was not heard";
    std::sort(heard.begin(), heard.end());
    std::sort(ahead.begin(), ahead.end());
    const double median = heard[heard.size() / 2];
    const double mostlyAhead = ahead[ahead.size() * 19 / 20];
    std::printf("  %s: position minus rendered frame: median %.1f ms of %zu readings once heard; 95%% of %zu "
                "readings at most %.1f ms ahead, the worst %.1f ms\n",
                what, median, heard.size(), ahead.size(), mostlyAhead, ahead.back());
    EXPECT_GE(median, -10.0);
    EXPECT_LE(median, 5.0);
    EXPECT_LE(mostlyAhead, 30.0);
}

TEST(PulseOutput, ReportedPositionIsWhatTheSinkRenders)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    ForEachSinkKind([&](const SinkKind& kind) { ExpectPositionIsWhatTheSinkRenders(kind.stereo, kind.name); });
    // A rewinding sink that was idle since its server started (as a sound card is when the
    // program starts) has rendered two seconds ahead: the stream is heard only after them.
    if (!testtools::RunProgram({"pulseaudio", "--version"}))
        return;
    testservers::CPrivatePulseServer server(testservers::ServerFolder("PulseOutput", "idle"), {"sink_name=idle"});
    ASSERT_TRUE(server.Start());
    testservers::ScopedEnv pulse("PULSE_SERVER", server.Address());
    ExpectPositionIsWhatTheSinkRenders("idle", "rewinds, idle since the server started");
}

TEST(PulseOutput, StopRewindsAndPlayStartsAgain)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    ForEachSinkKind([&](const SinkKind& kind) {
        CTestPlayerInput input(2);
        CPlayerOutputDSound* out = new CPlayerOutputDSound;
        out->SetBufferSize(14112);
        out->SetInput(&input, 0);
        out->SetDevice(PulseSinkId(kind.stereo));
        ASSERT_EQ(out->Open(), S_OK);
        input.m_longestReportGap.store(0);
        out->TakeLongestServerAnswerMs();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const ULONGLONG before = input.m_bytesRead.load();
            ASSERT_EQ(out->Play(), S_OK);
            ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 30000));
            // The prefill takes the whole ring but one frame: nothing from before the stop is
            // left in the stream.
            EXPECT_GE(input.m_bytesRead.load() - before, out->GetRingBytes() - 4u);
            // It plays on: a quarter second more is read (once the sink takes it).
            ASSERT_TRUE(WaitFor([&] { return input.m_bytesRead.load() - before > 14112u + 250 * 176u; }, 10000));
            EXPECT_EQ(out->Stop(), S_OK);
            EXPECT_EQ(out->IsPlaying(), S_FALSE);
            EXPECT_FALSE(input.m_active.load());
            // Stop waits for a fill in progress: nothing is read once it has returned.
            const ULONGLONG stopped = input.m_bytesRead.load();
            EXPECT_FALSE(WaitFor([&] { return input.m_bytesRead.load() != stopped; }, 100));
        }
        devicetest::ExpectNoUnderrunUnlessStarved(out->GetUnderruns(), input, SlackMs(*out, input.BlockAlign()), out->TakeLongestServerAnswerMs());
        out->Close();
        out->Release();
    });
}

// The fill rules of a turn: one frame always stays free, fills under 1764 bytes wait for the
// next turn, and a turn makes at most 258 fills even when the server drains the stream as
// fast as the turn fills it.
TEST(PulseOutput, FillRules)
{
    struct FillCase {
        DWORD asked;
        WORD blockAlign;
        DWORD written;
    };
    static constexpr FillCase kFills[] = {{14112, 4, 14108}, {14112, 8, 14104}, {14114, 4, 14108}, {8, 8, 0},
                                          {4, 8, 0},         {16, 8, 8},         {0, 4, 0}};
    for (const auto& c : kFills)
        EXPECT_EQ(CPlayerOutputDSound::FillBytes(c.asked, c.blockAlign), c.written) << c.asked << "/" << c.blockAlign;
    struct TurnCase {
        DWORD writable; // what the server asks for before every fill
        int fills;
    };
    static constexpr TurnCase kTurns[] = {{1763, 0}, {1764, 258}, {100000, 258}};
    for (const auto& c : kTurns) {
        int calls = 0;
        const int fills = CPlayerOutputDSound::FillTurn([&] { return c.writable; }, [&] { ++calls; });
        EXPECT_EQ(fills, c.fills) << c.writable;
        EXPECT_EQ(calls, c.fills);
    }
    // A server that asks for enough twice only: two fills.
    int asks = 0;
    EXPECT_EQ(CPlayerOutputDSound::FillTurn([&] { return ++asks <= 2 ? DWORD(1764) : DWORD(0); }, [] {}), 2);
}

TEST(PulseOutput, OpenFailsWithoutSinkOrInput)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    CTestPlayerInput input(1);
    CPlayerOutputDSound* noSink = new CPlayerOutputDSound;
    noSink->SetInput(&input, 0);
    noSink->SetDevice(PulseSinkId("no such sink"));
    EXPECT_EQ(noSink->Open(), E_FAIL);
    EXPECT_EQ(noSink->IsOpen(), S_FALSE);
    noSink->Release();
    CPlayerOutputDSound* noInput = new CPlayerOutputDSound;
    EXPECT_EQ(noInput->Open(), E_FAIL);
    noInput->Release();
    auto* badPair = new CPlayerOutputDSoundMulti;
    badPair->SetInput(&input, 2);
    EXPECT_EQ(badPair->Open(), E_FAIL);
    badPair->Release();
    EXPECT_EQ(input.m_refs.load(), 1);
}

} // namespace
