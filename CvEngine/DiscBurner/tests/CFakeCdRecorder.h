// A scripted recorder for the burner engine's tests: three devices (two writers, one reader),
// a step that fails with a chosen code, a write that can be held at a percentage until the
// test releases or cancels it, and a record of what the engine asked for. The test keeps the
// shared script while the engine owns the recorder.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BurnTestSupport.h"
#include "CLibburnLibrary.h"
#include "ICdRecorder.h"

namespace burntest {

// The steps a script can make fail, in calling order.
constexpr const char* kFakeSteps[] = {"scan", "open", "speeds", "parameters", "start", "write", "close"};
// The error a failing step answers: distinct per step.
inline int FakeStepError(const std::string& step)
{
    for (int i = 0; i < int(std::size(kFakeSteps)); ++i) {
        if (step == kFakeSteps[i])
            return 0x7A000 + i;
    }
    return 0x7AFFF;
}
// What a write needing libburn answers when libburn was finished under it.
constexpr int kFakeLibburnGone = 0x7B000;

struct FAKE_SCRIPT {
    // Set by the test before the engine runs.
    std::string failStep;
    std::vector<CDR_RECORDER_DEVICE> devices = {{"Fake Writer A", true}, {"Fake Reader", false}, {"Fake Writer B", true}};
    CDR_RECORDER_INFO info = {{{24, 4234}, {16, 2823}, {8, 1412}, {4, 706}}, true, true, true};
    CDR_RECORDER_DISC disc = {CdrDiscState::Blank, 359847};
    bool hold = false;            // Poll stays at holdPercent until Release or Cancel
    int holdPercent = 100;
    DWORD pollMs = 1;
    bool needsLibburn = false;    // every Poll checks that libburn still runs

    // Raised by the recorder.
    Signal holding;               // the write reached the hold

    // Recorded (read once the engine's call returned).
    std::mutex lock;
    int scans = 0;
    long opened = -1;
    int closes = 0;
    int starts = 0;
    int finishes = 0;
    CDR_RECORDER_PARAMS params;
    std::vector<CDR_RECORDER_TRACK> tracks;
    std::atomic<int> cancels{0};
    std::atomic<bool> released{false};
};

class CFakeCdRecorder : public ICdRecorder {
public:
    explicit CFakeCdRecorder(std::shared_ptr<FAKE_SCRIPT> script) : m_s(std::move(script)) {}

    int Scan(std::vector<CDR_RECORDER_DEVICE>* devices) override
    {
        std::lock_guard<std::mutex> lock(m_s->lock);
        ++m_s->scans;
        if (Failing("scan"))
            return FakeStepError("scan");
        *devices = m_s->devices;
        return 0;
    }
    int Open(size_t index) override
    {
        std::lock_guard<std::mutex> lock(m_s->lock);
        if (Failing("open"))
            return FakeStepError("open");
        m_s->opened = long(index);
        return 0;
    }
    int GetInfo(CDR_RECORDER_INFO* info) override
    {
        if (Failing("speeds"))
            return FakeStepError("speeds");
        *info = m_s->info;
        return 0;
    }
    CDR_RECORDER_DISC GetDisc() override { return m_s->disc; }
    int SetParameters(const CDR_RECORDER_PARAMS& params) override
    {
        std::lock_guard<std::mutex> lock(m_s->lock);
        if (Failing("parameters"))
            return FakeStepError("parameters");
        m_s->params = params;
        return 0;
    }
    int Start(const std::vector<CDR_RECORDER_TRACK>& tracks) override
    {
        std::lock_guard<std::mutex> lock(m_s->lock);
        ++m_s->starts;
        if (Failing("start"))
            return FakeStepError("start");
        m_s->tracks = tracks;
        m_polls = 0;
        m_cancel.store(false);
        return 0;
    }
    CDR_RECORDER_STATUS Poll() override
    {
        if (m_s->needsLibburn && !CLibburnLibrary::IsStarted())
            return {CdrWriteState::Failed, -1, kFakeLibburnGone};
        if (m_cancel.load())
            return {CdrWriteState::Failed, -1, kCdrErrCancelled};
        if (m_s->hold && !m_s->released.load()) {
            m_s->holding.Raise();
            return {CdrWriteState::Writing, m_s->holdPercent, 0};
        }
        // Unheld: 0, 50, 100 percent, then done (or the scripted failure half way).
        const int step = m_polls++;
        if (step == 1 && Failing("write"))
            return {CdrWriteState::Failed, -1, FakeStepError("write")};
        if (step < 3)
            return {CdrWriteState::Writing, step * 50, 0};
        return {CdrWriteState::Done, 100, 0};
    }
    void Cancel() override
    {
        m_s->cancels.fetch_add(1);
        m_cancel.store(true);
    }
    int Finish() override
    {
        std::lock_guard<std::mutex> lock(m_s->lock);
        ++m_s->finishes;
        return Failing("close") ? FakeStepError("close") : 0;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_s->lock);
        ++m_s->closes;
    }
    void Shutdown() override { Close(); }
    DWORD GetPollIntervalMs() const override { return m_s->pollMs; }

private:
    bool Failing(const char* step) const { return m_s->failStep == step; }

    std::shared_ptr<FAKE_SCRIPT> m_s;
    int m_polls = 0;
    std::atomic<bool> m_cancel{false};
};

// A burner over a fresh fake recorder; the script stays with the test.
inline ComPtr<CCdrBurnEngine> MakeFakeBurner(const std::shared_ptr<FAKE_SCRIPT>& script)
{
    return ComPtr<CCdrBurnEngine>(new CCdrBurnEngine(std::make_unique<CFakeCdRecorder>(script)));
}

} // namespace burntest
