// The recorder on the PulseAudio server test.sh starts: the capture device list, and a take
// recorded from the null sink's monitor while the test plays a sine of known peak to the sink,
// maximised on save.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <thread>

#include "CRecordInputDSound.h"
#include "DeviceTestSupport.h"
#include "LibraryTestSupport.h"
#include "PulseSources.h"
#include "RecorderTestSupport.h"
#include "WaveTestSupport.h"

namespace {

using libtest::U;
using namespace rectest;

// Plays seconds of a 16-bit stereo sine of amplitude to the sink "null".
void PlaySine(double seconds, double amplitude, std::atomic<bool>* stop)
{
    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 44100, 2};
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "recorder test", PA_STREAM_PLAYBACK, "null", "sine", &sampleFormat, nullptr, nullptr, &error);
    if (!s)
        return;
    std::vector<short> block(4410 * 2);
    // Each block lasts 100 ms, so 3.0 seconds make 30 blocks; stop is looked at between blocks and
    // ends playback early.
    for (int b = 0; b < int(seconds * 10) && !stop->load(); ++b) {
        // The frame number runs on across blocks. At 441 Hz a block holds 44.1 periods, so
        // starting again from 0 would break the wave at every block edge.
        for (int i = 0; i < 4410; ++i)
            block[size_t(i) * 2] = block[size_t(i) * 2 + 1] = Sine(b * 4410 + i, amplitude);
        if (pa_simple_write(s, block.data(), block.size() * 2, &error) < 0)
            break;
    }
    pa_simple_drain(s, &error);
    pa_simple_free(s);
}

TEST(RecorderCapture, DeviceListHasTheDefaultFirstAndTheNullMonitor)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    CRecorderDSound devices;
    ASSERT_EQ(devices.Enumerate(), S_OK);
    // The default entry alone would make one; the second proves that a real source was listed.
    ASSERT_GE(devices.GetCount(), 2);
    EXPECT_EQ(devices.GetAt(0)->m_guid, GUID_NULL);
    EXPECT_EQ(devices.GetAt(0)->m_id, 1);
    EXPECT_NE(devices.GetDefaultGuid(), GUID_NULL);
    // Entry 1 is the first source after the default entry, so its GUID is the first that Add finds
    // other than GUID_NULL.
    EXPECT_EQ(devices.GetAt(1)->m_guid, devices.GetDefaultGuid());
    EXPECT_NE(devices.FindByGuid(PulseSourceId("null.monitor")), nullptr);
    EXPECT_EQ(PulseSourceId("null.monitor"), PulseSourceId("null.monitor"));
}

TEST(RecorderCapture, RecordsTheNullSinkMonitorAndMaximisesItsPeak)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    const std::string folder = libtest::ScratchFolder("capture").Path().string();
    libtest::ScratchFolder scratch("capture-take");
    RecorderEngine engine(false);
    CRecorder* recorder = engine.Recorder();
    ASSERT_EQ(recorder->Initialize(), S_OK);
    CRecorderDSoundDevice* monitor = recorder->GetDevices().FindByGuid(PulseSourceId("null.monitor"));
    ASSERT_NE(monitor, nullptr);
    // Selecting the device already opens a running take, so no Start call follows.
    ASSERT_EQ(recorder->SelectDevice(monitor->m_id), S_OK);
    ASSERT_NE(recorder->GetTake(), nullptr);

    std::atomic<bool> stop{false};
    std::thread player(PlaySine, 3.0, 8000.0, &stop);
    // Gives the tone time to reach the monitor, so that writing does not begin with silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(recorder->Record(), S_OK);
    int seconds = 0, writing = 0, reserved = 0;
    // The status counts whole seconds, so this holds once 44100 frames have been written.
    ASSERT_TRUE(devicetest::WaitFor([&] {
        return recorder->GetRecordStatus(&seconds, &writing, &reserved) == S_OK && seconds >= 1;
    }, 5000));
    EXPECT_EQ(writing, 1);
    float levels[4] = {};
    ASSERT_EQ(recorder->GetLevels(levels, TRUE), S_OK);
    // 8000 / 32768 is about -12.25 dB; the hold value is used because it does not depend on the
    // moment of reading.
    EXPECT_NEAR(levels[2], 20.0 * std::log10(8000.0 / 32768.0), 1.0); // hold peak of the sine
    const CCVString path = U(scratch.File("monitor.wav"));
    ASSERT_EQ(recorder->Save(nullptr, nullptr, nullptr, &path, TRUE, FALSE), S_OK);
    // The tone plays on until Save has finished, so the end of the take is still signal.
    stop.store(true);
    player.join();
    const auto info = wavetest::ReadWave(scratch.File("monitor.wav"));
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.rate, 44100);
    // One second of stereo, the least that the wait above guarantees.
    EXPECT_GE(info.samples.size(), size_t(44100 * 2));
    // 32768 x 10^(-1/20) is about 29204.5, so a peak of 8000 is raised by a factor of about 3.65.
    const double target = 29204.6; // -1 dB of full scale
    EXPECT_NEAR(wavetest::PeakOf(info.samples), target, 2.0);
}

} // namespace
