// The PulseAudio outputs on a running server's null sinks: ring arithmetic, ten seconds of
// play without underruns at the device rate, what a four-channel sink receives from the pair
// output, stop and restart, and the failures of Open.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <cmath>
#include <vector>

#include "CPlayerOutputDSound.h"
#include "CPlayerOutputDSoundMulti.h"
#include "DeviceTestSupport.h"

using devicetest::MeasurePositionRate;
using devicetest::WaitFor;

namespace {

struct RingCase {
    DWORD play, write, ring;
    DWORD freeBytes, pending;
};

TEST(PulseOutput, RingFreeAndPendingAlwaysAddUpToTheRing)
{
    static constexpr RingCase kCases[] = {
        {0, 0, 1000, 1000, 0},     // empty ring: all free, nothing pending
        {500, 500, 1000, 1000, 0}, // equal anywhere: still empty
        {600, 500, 1000, 100, 900},
        {500, 600, 1000, 900, 100},
        {0, 992, 1000, 8, 992},    // one frame short of full
        {999, 0, 1000, 999, 1},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(CPlayerOutputDSound::RingFreeBytes(c.play, c.write, c.ring), c.freeBytes);
        EXPECT_EQ(CPlayerOutputDSound::RingPendingBytes(c.play, c.write, c.ring), c.pending);
    }
}

TEST(PulseOutput, SinkIdsAreStableAndDistinct)
{
    EXPECT_EQ(PulseSinkId("null"), PulseSinkId("null"));
    EXPECT_NE(PulseSinkId("null"), PulseSinkId("nulm"));
    EXPECT_NE(PulseSinkId(""), GUID_NULL);
}

struct PlayCase {
    const char* name;
    bool pair;
    int sampleKind;
    double seconds;
};

TEST(PulseOutput, PlaysWithoutUnderrunsAtTheDeviceRate)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    static constexpr PlayCase kCases[] = {
        {"float stereo", false, 1, 10.0},
        {"16-bit stereo", false, 2, 3.0},
        {"pair 1 of four channels", true, 1, 3.0},
    };
    std::vector<PULSE_SINK> sinks;
    ASSERT_EQ(PulseListSinks(&sinks), S_OK);
    bool hasNull = false;
    for (const auto& s : sinks)
        hasNull = hasNull || s.name == "null";
    ASSERT_TRUE(hasNull);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CTestPlayerInput input(c.sampleKind);
        CPlayerOutputDSound* out = c.pair ? new CPlayerOutputDSoundMulti : new CPlayerOutputDSound;
        out->SetBufferSize(CPlayerOutput::RoundBufferSize(52480));
        out->SetInput(&input, c.pair ? 1 : 0);
        out->SetDevice(PulseSinkId("null"));
        ASSERT_EQ(out->Open(), S_OK);
        ASSERT_EQ(out->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 2000));
        EXPECT_TRUE(input.m_active.load());
        const double rate = MeasurePositionRate(input, 0.5, c.seconds);
        EXPECT_NEAR(rate, 44100.0, 44100.0 * 0.005);
        EXPECT_EQ(out->GetUnderruns(), 0);
        std::printf("  %s, %.0f s: stream position %.1f frames/s, underruns %d\n", c.name, c.seconds, rate,
                    out->GetUnderruns());
        // The reported latency stays within the ring of one stream's bytes.
        EXPECT_LE(input.m_latency.load(), 52480u);
        EXPECT_EQ(out->Stop(), S_OK);
        EXPECT_FALSE(input.m_active.load());
        EXPECT_EQ(out->Close(), S_OK);
        out->Release();
        EXPECT_TRUE(WaitFor([&] { return input.m_outputRuns.load() == 0; }, 1000));
        EXPECT_EQ(input.m_refs.load(), 1);
    }
}

TEST(PulseOutput, UnderrunsAreCountedWhenTheStreamStalls)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    CTestPlayerInput input(1);
    CPlayerOutputDSound* out = new CPlayerOutputDSound;
    out->SetBufferSize(14336);
    out->SetInput(&input, 0);
    ASSERT_EQ(out->Open(), S_OK);
    out->Play();
    ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    input.m_stallOnceMs.store(400); // ten times the ring
    EXPECT_TRUE(WaitFor([&] { return out->GetUnderruns() > 0; }, 3000));
    out->Close();
    out->Release();
}

// Reads the four channels of the cvquad sink's monitor while the pair output plays on pair 1.
TEST(PulseOutput, PairOutputFillsOnlyItsOwnPair)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, 44100, 4};
    // The sink's own channel map, so the recording is not remixed.
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = 4;
    map.map[0] = PA_CHANNEL_POSITION_FRONT_LEFT;
    map.map[1] = PA_CHANNEL_POSITION_FRONT_RIGHT;
    map.map[2] = PA_CHANNEL_POSITION_REAR_LEFT;
    map.map[3] = PA_CHANNEL_POSITION_REAR_RIGHT;
    int error = 0;
    pa_simple* rec = pa_simple_new(nullptr, "Corvantide test", PA_STREAM_RECORD, "cvquad.monitor", "monitor", &sampleFormat,
                                   &map, nullptr, &error);
    if (!rec)
        GTEST_SKIP() << "the four-channel null sink cvquad is missing (test.sh loads it): " << error;
    CTestPlayerInput input(1);
    auto* out = new CPlayerOutputDSoundMulti;
    out->SetBufferSize(52480);
    out->SetInput(&input, 1);
    EXPECT_EQ(out->GetPair(), 1);
    out->SetDevice(PulseSinkId("cvquad"));
    ASSERT_EQ(out->Open(), S_OK);
    out->Play();
    ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 2000));

    const size_t kFrames = 2 * 44100;
    std::vector<float> frames(kFrames * 4);
    ASSERT_EQ(pa_simple_read(rec, frames.data(), frames.size() * sizeof(float), &error), 0);
    pa_simple_free(rec);
    out->Close();
    out->Release();

    // Past the silence before the start the counter runs on in channels 3 and 4.
    size_t first = 0;
    while (first < kFrames && frames[first * 4 + 2] == 0.0f)
        ++first;
    float peak[4] = {};
    for (size_t f = 0; f < kFrames; ++f)
        for (int ch = 0; ch < 4; ++ch)
            peak[ch] = std::max(peak[ch], std::fabs(frames[f * 4 + size_t(ch)]));
    ASSERT_LT(first + 44100, kFrames) << "peaks " << peak[0] << " " << peak[1] << " " << peak[2] << " " << peak[3];
    int runs = 0, silentFront = 0;
    for (size_t f = first; f + 1 < kFrames; ++f) {
        const float* a = &frames[f * 4];
        const float* b = a + 4;
        silentFront += a[0] == 0.0f && a[1] == 0.0f;
        EXPECT_FLOAT_EQ(a[3], -a[2]);
        float step = b[2] - a[2];
        if (step < 0)
            step += 1.0f; // the counter wraps at 32768
        runs += std::fabs(step - 1.0f / 32768.0f) < 1e-6f;
    }
    const size_t n = kFrames - 1 - first;
    EXPECT_EQ(size_t(silentFront), n);
    EXPECT_GT(double(runs), 0.999 * double(n)); // consecutive frames, nothing lost or repeated
}

TEST(PulseOutput, StopRewindsAndPlayStartsAgain)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    CTestPlayerInput input(2);
    CPlayerOutputDSound* out = new CPlayerOutputDSound;
    out->SetBufferSize(14112);
    out->SetInput(&input, 0);
    ASSERT_EQ(out->Open(), S_OK);
    for (int round = 0; round < 2; ++round) {
        const ULONGLONG before = input.m_bytesRead.load();
        ASSERT_EQ(out->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 2000));
        // The prefill takes the whole ring but one frame.
        EXPECT_GE(input.m_bytesRead.load() - before, out->GetRingBytes() - 4u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_GT(input.m_bytesRead.load() - before, 14112u + 200 * 176u);
        EXPECT_EQ(out->Stop(), S_OK);
        EXPECT_EQ(out->IsPlaying(), S_FALSE);
        const ULONGLONG stopped = input.m_bytesRead.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(input.m_bytesRead.load(), stopped);
    }
    EXPECT_EQ(out->GetUnderruns(), 0);
    out->Close();
    out->Release();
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
