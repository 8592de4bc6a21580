// A stream of the output tests: a frame counter in float stereo 44100 Hz (left n, right -n, as
// engine floats of full scale 1.0, n counting 0..32767 and wrapping) or the same counter in
// 16-bit PCM, so what a device or file receives can be checked frame by frame. Counts what
// the outputs do with it; Read may be made to fail or to stall for tests of failure handling.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "IPlayerInput.h"

class CTestPlayerInput : public IPlayerInput {
public:
    explicit CTestPlayerInput(int sampleKind = 1, ULONGLONG lengthBytes = 0) : m_kind(sampleKind), m_length(lengthBytes) {}

    // The counter value of frame n.
    static int CounterOf(ULONGLONG frame) { return int(frame % 32768); }
    static float LeftFloat(ULONGLONG frame) { return float(CounterOf(frame)) / 32768.0f; }

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        if (ppv)
            *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override { return ULONG(--m_refs); } // lives on the test's stack

    HRESULT GetFormat(WAVEFORMATEX* format) override
    {
        if (m_failFormat.load())
            return E_FAIL;
        const WORD bits = m_kind == 2 ? 16 : 32;
        *format = {WORD(m_kind == 2 ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT), 2, 44100,
                   DWORD(44100 * 2 * bits / 8), WORD(2 * bits / 8), bits, 0};
        return S_OK;
    }
    WORD BlockAlign() const { return m_kind == 2 ? 4 : 8; }

    HRESULT Read(BYTE* buffer, DWORD bytes) override
    {
        m_readThread.store(GetCurrentThreadIdForTest(), std::memory_order_relaxed);
        const int stallMs = m_stallOnceMs.exchange(0);
        if (stallMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        const ULONGLONG failAfter = m_failAfterBytes.load();
        if (failAfter && m_bytesRead.load() + bytes > failAfter)
            return E_FAIL;
        const WORD align = BlockAlign();
        ULONGLONG frame = m_bytesRead.load() / align;
        for (DWORD i = 0; i + align <= bytes; i += align, ++frame) {
            if (m_kind == 2) {
                const int16_t l = int16_t(CounterOf(frame)), r = int16_t(-CounterOf(frame));
                std::memcpy(buffer + i, &l, 2);
                std::memcpy(buffer + i + 2, &r, 2);
            } else {
                const float l = LeftFloat(frame), r = -l;
                std::memcpy(buffer + i, &l, 4);
                std::memcpy(buffer + i + 4, &r, 4);
            }
        }
        const ULONGLONG total = m_bytesRead.fetch_add(bytes) + bytes;
        m_reads.fetch_add(1);

        if (m_onRead)
            m_onRead(total);
        return S_OK;
    }
    HRESULT SetOutputLatency(ULONGLONG bytes) override
    {
        m_latency.store(bytes);
        // The position the report gives (what was read less what is still on its way), taken
        // with the read count of the same moment: both come from the output thread. Published
        // under a sequence count, never a lock: a test thread that the machine's load keeps
        // from running must not hold the output thread up (it would run dry).
        const double frames = (double(m_bytesRead.load()) - double(bytes)) / BlockAlign();
        const auto time = std::chrono::steady_clock::now().time_since_epoch().count();
        const ULONGLONG stamp = m_reportStamp ? m_reportStamp() : 0;
        // Outputs report on every turn while playing: the longest time between two reports is
        // the longest the output thread went without running.
        const auto last = m_reportTime.load(std::memory_order_relaxed);
        if (last != 0 && time - last > m_longestReportGap.load())
            m_longestReportGap.store(time - last);
        const unsigned seq = m_reportSeq.load(std::memory_order_relaxed);
        m_reportSeq.store(seq + 1, std::memory_order_relaxed); // odd: being written
        std::atomic_thread_fence(std::memory_order_release);
        m_reportedFrames.store(frames, std::memory_order_relaxed);
        m_reportTime.store(time, std::memory_order_relaxed);
        m_reportedStamp.store(stamp, std::memory_order_relaxed);
        m_reportSeq.store(seq + 2, std::memory_order_release);
        return S_OK;
    }
    // The stream position (frames) the last latency report gave, moved on with the clock since
    // (the output reports every few milliseconds), or as it was with the time of the report
    // (moveOn false); nothing before the first report.
    bool ReportedPosition(double* frames, std::chrono::steady_clock::time_point* at = nullptr, bool moveOn = true)
    {
        double reported = 0;
        std::chrono::steady_clock::duration::rep time = 0;
        for (;;) {
            const unsigned seq = m_reportSeq.load(std::memory_order_acquire);
            if (seq == 0)
                return false;
            if (seq & 1)
                continue; // the output thread is writing this moment
            reported = m_reportedFrames.load(std::memory_order_relaxed);
            time = m_reportTime.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_reportSeq.load(std::memory_order_relaxed) == seq)
                break;
        }
        const std::chrono::steady_clock::time_point reportTime{std::chrono::steady_clock::duration(time)};
        const auto now = moveOn ? std::chrono::steady_clock::now() : reportTime;
        *frames = reported + std::chrono::duration<double>(now - reportTime).count() * 44100.0;
        if (at)
            *at = now;
        return true;
    }
    // The stream position (frames) of the last latency report with the value m_reportStamp
    // gave on the output thread right after the position was taken: a pair of one moment, with
    // no clock in between. False before the first report.
    bool LastReport(double* frames, ULONGLONG* stamp)
    {
        for (;;) {
            const unsigned seq = m_reportSeq.load(std::memory_order_acquire);
            if (seq == 0)
                return false;
            if (seq & 1)
                continue; // the output thread is writing this moment
            *frames = m_reportedFrames.load(std::memory_order_relaxed);
            *stamp = m_reportedStamp.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_reportSeq.load(std::memory_order_relaxed) == seq)
                return true;
        }
    }
    HRESULT SetActive(BOOL active) override
    {
        m_active.store(active);
        if (active)
            m_activations.fetch_add(1);
        return S_OK;
    }
    HRESULT ReservedA() override { return E_NOTIMPL; }
    HRESULT BeginOutput() override
    {
        m_outputRuns.fetch_add(1);
        if (m_onBeginOutput)
            m_onBeginOutput();
        return S_OK;
    }
    HRESULT EndOutput() override
    {
        m_outputRuns.fetch_sub(1);
        return S_OK;
    }
    HRESULT GetLength(ULONGLONG* bytes) override
    {
        *bytes = m_length;
        return S_OK;
    }
    HRESULT IsReady() override { return m_ready.load() ? S_OK : S_FALSE; }
    HRESULT Detach() override { return S_OK; }
    HRESULT ReservedB() override { return E_NOTIMPL; }
    HRESULT ReservedC() override { return E_NOTIMPL; }
    HRESULT ReservedD() override { return E_NOTIMPL; }
    HRESULT GetRestartState() override { return S_OK; }
    HRESULT SetSampleFormat(int kind) override
    {
        m_kind = kind;
        return S_OK;
    }
    HRESULT GetMasterGain(float* gainDb) override
    {
        *gainDb = 0;
        return S_OK;
    }
    HRESULT SetMasterGain(float) override { return S_OK; }

    // The bytes Read delivered from the start, in this input's format (what a file must hold).
    std::vector<BYTE> Render(ULONGLONG from, ULONGLONG bytes)
    {
        CTestPlayerInput copy(m_kind);
        std::vector<BYTE> out(size_t(from + bytes));
        copy.Read(out.data(), DWORD(out.size()));
        return std::vector<BYTE>(out.begin() + std::ptrdiff_t(from), out.end());
    }

    static DWORD GetCurrentThreadIdForTest();

    int m_kind;
    ULONGLONG m_length;
    std::atomic<int> m_refs{1};
    std::atomic<bool> m_ready{true};
    std::atomic<bool> m_failFormat{false};
    std::atomic<ULONGLONG> m_failAfterBytes{0};
    std::atomic<int> m_stallOnceMs{0};
    std::atomic<ULONGLONG> m_bytesRead{0};
    std::atomic<ULONGLONG> m_latency{0};
    std::atomic<int> m_reads{0};

    std::atomic<BOOL> m_active{FALSE};
    std::atomic<int> m_activations{0};
    std::atomic<int> m_outputRuns{0};
    std::atomic<DWORD> m_readThread{0};
    // The last latency report: even sequence counts are complete reports (0: none yet).
    std::atomic<unsigned> m_reportSeq{0};
    std::atomic<double> m_reportedFrames{0};
    std::atomic<std::chrono::steady_clock::duration::rep> m_reportTime{0};
    std::atomic<ULONGLONG> m_reportedStamp{0};
    // Read on the output thread with each latency report, kept with it (set before the output
    // starts): e.g. a device's frame count.
    std::function<ULONGLONG()> m_reportStamp;
    // The longest time between two latency reports (steady clock ticks); reset by tests.
    std::atomic<std::chrono::steady_clock::duration::rep> m_longestReportGap{0};
    // Called after each Read with the bytes read so far (set before the output starts).
    std::function<void(ULONGLONG)> m_onRead;
    // Called on the output thread when it starts, after it took its reference.
    std::function<void()> m_onBeginOutput;
};

#include "Thread.h"
inline DWORD CTestPlayerInput::GetCurrentThreadIdForTest()
{
    return GetCurrentThreadId();
}
