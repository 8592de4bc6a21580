// The ALSA output: ten seconds on the null device (no clock of its own: paced by the
// monotonic clock) and on the PulseAudio plug-in device (the server's clock), buffer sizes,
// the device closed while stopped and reopened from byte 0, and the latency rule.
#include <gtest/gtest.h>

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

TEST(AlsaOutput, LatencyReadingsOutsideTheBufferCountAsZero)
{
    struct PendingCase {
        ULONGLONG queued, played;
        DWORD buffer;
        ULONGLONG pending;
    };
    static constexpr PendingCase kCases[] = {
        {52480, 0, 52480, 52480}, {52481, 0, 52480, 0}, {1000, 200, 52480, 800}, {200, 1000, 52480, 0}, {0, 0, 14112, 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(CPlayerOutputWaveOut::PendingBytes(c.queued, c.played, c.buffer), c.pending);
}

struct AlsaPlayCase {
    const char* device;
    const char* needsServer; // environment variable of the server the device plays through
    BOOL ownClock;
    int sampleKind;
    double seconds;
};

TEST(AlsaOutput, PlaysWithoutUnderrunsAtTheDeviceRate)
{
    static constexpr AlsaPlayCase kCases[] = {
        {"null", nullptr, FALSE, 1, 10.0},
        {"null", nullptr, FALSE, 2, 2.0},
        {"pulse", "CV_TEST_PULSE", TRUE, 1, 3.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.device) + (c.sampleKind == 2 ? " 16-bit" : " float"));
        if (c.needsServer && !std::getenv(c.needsServer)) {
            std::printf("  skipped: the %s device needs %s (test.sh starts the server)\n", c.device, c.needsServer);
            continue;
        }
        const int id = DeviceIdOf(c.device);
        ASSERT_GE(id, 0) << c.device << " is not among ALSA's playback devices";
        CTestPlayerInput input(c.sampleKind);
        auto* out = new CPlayerOutputWaveOut;
        out->SetBufferSize(CPlayerOutput::RoundBufferSize(52480));
        out->SetInput(&input, 0);
        out->SetDeviceId(UINT(id));
        ASSERT_EQ(out->Open(), S_OK);
        ASSERT_EQ(out->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return out->IsPlaying() == S_OK; }, 2000));
        const double rate = MeasurePositionRate(input, 0.5, c.seconds);
        EXPECT_NEAR(rate, 44100.0, 44100.0 * 0.005);
        EXPECT_EQ(out->GetUnderruns(), 0);
        EXPECT_EQ(out->DeviceHasOwnClock(), c.ownClock);
        std::printf("  %s %s, %.0f s: stream position %.1f frames/s, underruns %d\n", c.device,
                    c.sampleKind == 2 ? "16-bit" : "float", c.seconds, rate, out->GetUnderruns());
        EXPECT_LE(input.m_latency.load(), 52480u);
        out->Stop();
        out->Close();
        out->Release();
        EXPECT_TRUE(WaitFor([&] { return input.m_outputRuns.load() == 0; }, 1000));
        EXPECT_EQ(input.m_refs.load(), 1);
    }
}

TEST(AlsaOutput, StoppingClosesTheDeviceAndPlayReopensFromByteZero)
{
    CTestPlayerInput input(2);
    auto* out = new CPlayerOutputWaveOut;
    out->SetBufferSize(14112);
    out->SetInput(&input, 0);
    out->SetDeviceId(UINT(DeviceIdOf("null")));
    ASSERT_EQ(out->Open(), S_OK);
    // Opened once on the thread's start, closed on its first turn while not playing.
    EXPECT_TRUE(WaitFor([&] { return out->IsDeviceOpen() == FALSE; }, 1000));
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(out->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return out->IsDeviceOpen() && out->GetBytesQueued() >= 4u * 3528u; }, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const ULONGLONG queued = out->GetBytesQueued();
        // A quarter second of 16-bit stereo at most beyond the buffer: the clock paces the queue.
        EXPECT_LT(queued, 14112u + 250u * 176u);
        EXPECT_EQ(out->Stop(), S_OK);
        EXPECT_FALSE(input.m_active.load());
        // One turn is 10 ms; allow for a loaded machine.
        EXPECT_TRUE(WaitFor([&] { return out->IsDeviceOpen() == FALSE; }, 200));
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
    EXPECT_TRUE(WaitFor([&] { return noDevice->IsOpen() == S_FALSE; }, 1000));
    noDevice->Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(noDevice->IsPlaying(), S_FALSE);
    noDevice->Close();
    noDevice->Release();
}

} // namespace
