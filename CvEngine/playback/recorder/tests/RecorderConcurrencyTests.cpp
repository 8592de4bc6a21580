// The UI thread toggles writing and reads levels and status while the capture thread records
// (run under ThreadSanitizer by test.sh): a free-running test signal, and the PulseAudio
// capture when the server runs.
#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "LibraryTestSupport.h"
#include "PulseSources.h"
#include "RecorderTestSupport.h"
#include "WaveTestSupport.h"

namespace {

using libtest::U;
using namespace rectest;

// Expects a take that is already running and uses it up with Save. A failed ASSERT here leaves
// only this helper, not the test that called it.
void ToggleWhileCapturing(CRecorder* recorder, const std::string& path)
{
    int seconds = 0, writing = 0, reserved = 0;
    float levels[4];
    // Even rounds record and odd rounds pause, so the loop ends paused after round 199. Every
    // third round passes a true measure argument, which shifts against the toggling and covers all
    // four combinations.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(i % 2 == 0 ? recorder->Record() : recorder->PauseRecording(), S_OK);
        ASSERT_EQ(recorder->GetLevels(levels, i % 3 == 0), S_OK);
        ASSERT_EQ(recorder->GetRecordStatus(&seconds, &writing, &reserved), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(recorder->Record(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Read before Save, which releases the take. Capture goes on in between, so the count is a
    // lower bound for the file.
    const ULONGLONG written = recorder->GetTake()->GetBytesWritten();
    const CCVString target = U(path);
    ASSERT_EQ(recorder->Save(nullptr, nullptr, nullptr, &target, TRUE, TRUE), S_OK);
    const auto info = wavetest::ReadWave(path);
    ASSERT_TRUE(info.ok);
    // Samples are two bytes each, hence the doubling to compare with a byte count.
    EXPECT_GE(info.samples.size() * 2, written); // written while stopping came on top
    EXPECT_EQ(info.samples.size() % 2, 0u);
}

TEST(RecorderConcurrency, UiTogglesWritingAndReadsLevelsWhileATestSignalIsCaptured)
{
    libtest::ScratchFolder scratch("rec-concurrency");
    RecorderEngine engine(false);
    // Free running hands over 100 ms of audio about every millisecond, which makes the two threads
    // meet far more often than a real device would.
    engine.UseSignal(Signal(10, [](int i) { return Sine(i, 10000.0); }), true);
    ASSERT_EQ(engine.Recorder()->Start(0), S_OK);
    ToggleWhileCapturing(engine.Recorder(), scratch.File("signal.wav"));
}

TEST(RecorderConcurrency, UiTogglesWritingAndReadsLevelsWhilePulseAudioIsCaptured)
{
    CV_REQUIRE_SERVER("CV_TEST_PULSE", "the PulseAudio server");
    libtest::ScratchFolder scratch("rec-concurrency-pulse");
    RecorderEngine engine(false);
    CRecorder* recorder = engine.Recorder();
    ASSERT_EQ(recorder->Initialize(), S_OK);
    CRecorderDSoundDevice* monitor = recorder->GetDevices().FindByGuid(PulseSourceId("null.monitor"));
    ASSERT_NE(monitor, nullptr);
    // Opens the take on the monitor, as Start does for the test signal above.
    ASSERT_EQ(recorder->SelectDevice(monitor->m_id), S_OK);
    ToggleWhileCapturing(recorder, scratch.File("pulse.wav"));
}

} // namespace
