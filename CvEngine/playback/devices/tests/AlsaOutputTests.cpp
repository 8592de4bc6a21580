// The ALSA output: ten seconds on the null device (no clock of its own: paced by the
// monotonic clock), every frame on the PulseAudio plug-in device (the sink's clock, seen in
// its monitor), buffer sizes,
// the device closed while stopped and reopened from byte 0, and the latency rule.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <vector>

#include "CPlayerOutputWaveOut.h"
#include "DeviceTestSupport.h"

using devicetest::MeasurePositionRate;
using devicetest::WaitFor;

namespace {

// The id of an ALSA device name in the list the ids count; -1 when it is not listed.
int DeviceIdOf(const std::string& name)
{
    std::vector<ALSA_PCM_DEVICE> devices;
    if (FAILED(AlsaListPlaybackDevices(&devices)))
        return -1;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name == name)
            return int(i);
    }
    return -1;
}

TEST(AlsaOutput, QuarterBuffers)
{
    struct QuarterCase {
        DWORD bufferBytes, quarterBytes;
    };
    static constexpr QuarterCase kCases[] = {{52480, 13120}, {14112, 3528}, {352768, 88192}, {14336, 3584}};
    for (const auto& c : kCases) {
        CTestPlayerInput input;
        auto* out = new CPlayerOutputWaveOut;
        out->SetBufferSize(c.bufferBytes);
        out->SetInput(&input, 0);
        out->SetDeviceId(DWORD(DeviceIdOf("null")));
        ASSERT_EQ(out->Open(), S_OK);
        EXPECT_EQ(out->GetQuarterBytes(), c.quarterBytes);
        out->Close();
        out->Release();
    }
}

TEST(AlsaOutput, LatencyIsWhatWasQueuedAndNotPlayed)
{
    struct PendingCase {
        ULONGLONG queued, played;
        ULONGLONG pending;
    };
    static constexpr PendingCase kCases[] = {
        {52480, 0, 52480}, {52481, 0, 52481}, // beyond the buffer: a server behind a plug-in holds it
        {1000, 200, 800},  {200, 1000, 0},    {0, 0, 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(CPlayerOutputWaveOut::PendingBytes(c.queued, c.played), c.pending);
}

// The null device has no clock: the output paces it by the monotonic clock, and the stream
// position (what was read less the reported latency, at the output thread's own report times)
// moves at the stream rate. The test's own pace does not enter: every reading is timed where
// it was made.
TEST(AlsaOutput, PlaysWithoutUnderrunsAtTheDeviceRate)
{
    struct NullCase {
        int sampleKind;
        double seconds;
    };
    static constexpr NullCase kCases[] = {{1, 10.0}, {2, 2.0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sampleKind == 2 ? "16-bit" : "float");
        CTestPlayerInput input(c.sampleKind);
        auto* out = new CPlayerOutputWaveOut;
        out->SetBufferSize(CPlayerOutput::RoundBufferSize(52480));
        out->SetInput(&input, 0);
        out->SetDeviceId(UINT(DeviceIdOf("null")));
        ASSERT_EQ(out->Open(), S_OK);
        ASSERT_EQ(out->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 30000));
        ASSERT_TRUE(devicetest::WaitUntilHeard(input, 4410, 10000));
        const int underruns = out->GetUnderruns();
        input.m_longestReportGap.store(0);
        const double rate = MeasurePositionRate(input, c.seconds, [&] { return out->GetUnderruns(); });
        EXPECT_NEAR(rate, 44100.0, 44100.0 * 0.005);
        const double bufferMs = 1000.0 * CPlayerOutputWaveOut::kBufferCount * out->GetQuarterBytes() /
                                (44100.0 * input.BlockAlign());
        devicetest::ExpectNoUnderrunUnlessStarved(out->GetUnderruns() - underruns, input, bufferMs);
        EXPECT_FALSE(out->DeviceHasOwnClock());
        std::printf("  null %s, %.0f s: stream position %.1f frames/s, underruns %d\n",
                    c.sampleKind == 2 ? "16-bit" : "float", c.seconds, rate, out->GetUnderruns());
        out->Stop();
        out->Close();
        out->Release();
        EXPECT_TRUE(WaitFor([&] { return input.m_outputRuns.load() == 0; }, 30000));
        EXPECT_EQ(input.m_refs.load(), 1);
    }
}

// Through the PulseAudio plug-in the device is the server's default sink, which keeps time
// itself: its monitor records every frame the sink renders, at the sink's own clock. The stream
// plays at the device rate without running dry when, from its first frame on, every frame the
// sink renders is the stream's next one: a frame lost, repeated or resampled, or a gap of
// silence where the device ran dry, breaks the run. Counted in the sink's frames, not in time,
// so the test's pace does not enter.
TEST(AlsaOutput, PlaysEveryFrameAtThePulseSinksRate)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    const int id = DeviceIdOf("pulse");
    ASSERT_GE(id, 0) << "the pulse plug-in device is not among ALSA's playback devices";
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 44100, 2};
    int error = 0;
    pa_simple* rec = pa_simple_new(nullptr, "Corvantide test", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "monitor",
                                   &sampleFormat, nullptr, nullptr, &error);
    ASSERT_NE(rec, nullptr) << error;
    CTestPlayerInput input(2); // 16-bit: the sink's own format, so the monitor holds the very samples
    auto* out = new CPlayerOutputWaveOut;
    out->SetBufferSize(CPlayerOutput::RoundBufferSize(52480));
    out->SetInput(&input, 0);
    out->SetDeviceId(UINT(id));
    ASSERT_EQ(out->Open(), S_OK);
    ASSERT_EQ(out->Play(), S_OK);
    EXPECT_TRUE(out->DeviceHasOwnClock() || WaitFor([&] { return out->DeviceHasOwnClock() == TRUE; }, 30000));

    // The monitor in 10-ms pieces: the first frame that is the counter's frame 1, then three
    // seconds of the sink's frames after it. At most 30 s of the sink's frames before it.
    static constexpr size_t kPiece = 441, kSpan = 3 * 44100, kMaxBefore = 30 * 44100;
    std::vector<int16_t> piece(kPiece * 2);
    size_t before = 0, checked = 0, broken = 0, firstBreak = 0;
    long long expected = -1; // the counter frame the sink must render next
    while (checked < kSpan && before < kMaxBefore) {
        ASSERT_EQ(pa_simple_read(rec, piece.data(), piece.size() * sizeof(int16_t), &error), 0) << error;
        for (size_t f = 0; f < kPiece && checked < kSpan; ++f) {
            const int left = piece[2 * f], right = piece[2 * f + 1];
            if (expected < 0) {
                if (left == 1)
                    expected = 1;
                else {
                    ++before;
                    continue;
                }
            }
            if (left != CTestPlayerInput::CounterOf(ULONGLONG(expected)) || right != -left) {
                if (broken++ == 0)
                    firstBreak = checked;
            }
            ++expected;
            ++checked;
        }
    }
    pa_simple_free(rec);
    const int underruns = out->GetUnderruns();
    out->Stop();
    out->Close();
    out->Release();
    ASSERT_EQ(checked, kSpan) << "the stream was not heard in " << kMaxBefore / 44100 << " s of the sink's frames";
    EXPECT_EQ(broken, 0u) << "the run of frames breaks " << firstBreak << " frames after the first";
    EXPECT_EQ(underruns, 0);
    std::printf("  pulse 16-bit: %zu frames of the sink, every one the stream's next, after %zu before it; "
                "underruns %d\n",
                checked, before, underruns);
    EXPECT_TRUE(WaitFor([&] { return input.m_outputRuns.load() == 0; }, 30000));
    EXPECT_EQ(input.m_refs.load(), 1);
}

TEST(AlsaOutput, StoppingClosesTheDeviceAndPlayReopensFromByteZero)
{
    CTestPlayerInput input(2);
    auto* out = new CPlayerOutputWaveOut;
    out->SetBufferSize(14112);
    out->SetInput(&input, 0);
    out->SetDeviceId(UINT(DeviceIdOf("null")));
    // The bytes queued when the output reads the first time after a play request.
    std::atomic<bool> armed{false};
    std::atomic<long long> queuedAtFirstRead{-1};
    input.m_onRead = [&](ULONGLONG) {
        if (armed.exchange(false))
            queuedAtFirstRead.store((long long)(out->GetBytesQueued()));
    };
    ASSERT_EQ(out->Open(), S_OK);
    // Opened once on the thread's start, closed on its first turn while not playing.
    EXPECT_TRUE(WaitFor([&] { return out->IsDeviceOpen() == FALSE; }, 30000));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Reopened: the count starts again from byte 0 at the first read of the round.
        queuedAtFirstRead.store(-1);
        armed.store(true);
        ASSERT_EQ(out->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return queuedAtFirstRead.load() >= 0; }, 30000));
        EXPECT_EQ(queuedAtFirstRead.load(), 0);
        EXPECT_TRUE(out->IsDeviceOpen());
        // The clock paces the queue: once more than two buffers went in, the bytes queued and
        // not yet played (the latency report, made at the clock's own reading) are at most the
        // buffer, however long the test took to look.
        ASSERT_TRUE(WaitFor([&] { return out->GetBytesQueued() > 2u * 14112u; }, 10000));
        const ULONGLONG pending = input.m_latency.load();
        EXPECT_GT(pending, 0u);
        EXPECT_LE(pending, 14112u);
        EXPECT_EQ(out->Stop(), S_OK);
        EXPECT_FALSE(input.m_active.load());
        EXPECT_TRUE(WaitFor([&] { return out->IsDeviceOpen() == FALSE; }, 30000));
    }
    out->Close();
    out->Release();
}

TEST(AlsaOutput, OpenFailures)
{
    auto* noInput = new CPlayerOutputWaveOut;
    EXPECT_EQ(noInput->Open(), E_FAIL);
    noInput->Release();
    CTestPlayerInput input;
    auto* noDevice = new CPlayerOutputWaveOut;
    noDevice->SetInput(&input, 0);
    noDevice->SetDeviceId(4000); // past the list
    ASSERT_EQ(noDevice->Open(), S_OK);
    // The thread cannot open the device: the open flag goes and a request is never granted.
    EXPECT_TRUE(WaitFor([&] { return noDevice->IsOpen() == S_FALSE; }, 30000));
    noDevice->Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(noDevice->IsPlaying(), S_FALSE);
    noDevice->Close();
    noDevice->Release();
}

} // namespace
