// A stream of the output tests: a frame counter in float stereo 44100 Hz (left n, right -n, as
// engine floats of full scale 1.0, n counting 0..32767 and wrapping) or the same counter in
// 16-bit PCM, so what a device or file receives can be checked frame by frame. Counts what
// the outputs do with it; Read may be made to fail or to stall for tests of failure handling.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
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
        return S_OK;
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
