// Test support of the Windows Media writer's tests: a progress object that records what the
// writer reports and can be waited on, and a 16-bit stereo input whose last release (the
// writer's destruction, maybe on its own thread) can be waited on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "CProgressStatus.h"
#include "TestPlayerInput.h"

namespace writertest {

// A progress object that records what the writer tells it and lets a test wait for the end.
class RecordingStatus : public CProgressStatus {
public:
    HRESULT SetProgress(float fraction) override
    {
        bool cancel = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_progress.push_back(fraction);
            cancel = fraction >= m_cancelAt;
        }
        if (cancel)
            RequestCancel();
        return CProgressStatus::SetProgress(fraction);
    }
    // Asks for a cancel as soon as the progress reaches at (within a float's rounding).
    void CancelAtProgress(float at)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelAt = at - 1e-6f;
    }
    HRESULT SetComplete() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_completions;
        }
        m_done.notify_all();
        return CProgressStatus::SetComplete();
    }
    // Waits (bounded) for the first completion.
    bool WaitComplete()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::seconds(120), [this] { return m_completions > 0; });
    }
    int Completions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completions;
    }
    std::vector<float> Progress()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    HRESULT Error()
    {
        HRESULT hr = S_OK;
        GetError(&hr);
        return hr;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<float> m_progress;
    int m_completions = 0;
    float m_cancelAt = 2.0f;
};

// The counter signal in 16-bit stereo, bytes long.
class ReleaseWaitInput : public CTestPlayerInput {
public:
    explicit ReleaseWaitInput(ULONGLONG bytes) : CTestPlayerInput(2, bytes) {}
    ULONG Release() override
    {
        // Under the lock: the waiter may destroy this object as soon as it sees the count.
        std::lock_guard<std::mutex> lock(m_mutex);
        const ULONG left = CTestPlayerInput::Release();
        m_released.notify_all();
        return left;
    }
    // Waits (bounded) until only the test's own reference is left: the writer was destroyed.
    bool WaitReleased()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_released.wait_for(lock, std::chrono::seconds(120), [this] { return m_refs.load() == 1; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
};

} // namespace writertest
