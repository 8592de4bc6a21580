// One stream on one channel pair of the open JACK device. The server owns the callback
// thread; this output keeps a thread of its own (time-critical, waking every 10 ms on its stop
// event) that reads the stream, converts it to float stereo at the server's rate (resampling
// when the server does not run at the stream's rate) and writes it into a lock-free ring of
// the configured buffer size. The callback (CAsioMixer::Render, then Render here) only copies
// from the ring: it never calls the input, allocates, locks or waits.
//
// A play request is granted by the output thread once the input is ready: the callback is
// told to drop anything the ring held from before a stop (up to that point only), the thread
// waits for it (bounded: a server that runs no callbacks plays nothing anyway), fills the
// ring, then the callback starts taking from it and the input is made active. Stop (UI thread) makes the callback play silence. Close ends the thread
// (10 s bound) and detaches from the mixer.
//
// Latency: what the ring holds plus what the server holds: the last period handed to it and
// the server's own playback latency, less how far the server's clock has gone since that
// period's cycle began. Each callback publishes the cycle's times and the ring's read count
// together, so the thread's report never mixes two periods.
//
// A device that goes away (the mixer says so) makes the output lost: the open and playing
// flags go and the thread ends.
#pragma once

#include <atomic>

#include "CMemBuffer.h"
#include "CPcmFmtConverter.h"
#include "CPlayerOutput.h"
#include "CSampleRing.h"
#include "CSingleThreadToken.h"

class CAsioMixer;

class CPlayerOutputAsio : public CPlayerOutput {
public:
    // Stream frames read and converted per step of a fill.
    static constexpr DWORD kChunkFrames = 256;
    // Bound of the wait for the callback to drop what the ring held before a restart.
    static constexpr DWORD kDiscardWaitMs = 1000;

    CPlayerOutputAsio(int firstChannel, int secondChannel);
    ~CPlayerOutputAsio() override;

    // E_FAIL without input or mixer; prepares the converter (stream format to the mixer's mix
    // format) and the ring, and starts the thread idle.
    HRESULT Open() override;
    // Sets the play-request flag. S_OK in every case.
    HRESULT Play() override;
    HRESULT Stop() override;
    // Ends the thread, detaches from the mixer and releases it. S_OK.
    HRESULT Close() override;
    // E_FAIL without mixer, else the mixer's shared-render flag flips.
    HRESULT ToggleSharedRender() override;
    void Run() override;

    // Keeps the mixer counted and attaches to it.
    HRESULT SetMixer(CAsioMixer* mixer);

    // Callback thread: copies bytes of float stereo from the ring into out; a ring that runs
    // short is padded with silence and counted as an underrun. E_FAIL (nothing copied) when
    // not delivering; latencyBytes is what the server holds after the block.
    HRESULT Render(BYTE* out, DWORD bytes, DWORD latencyBytes);

    int GetFirstChannel() const { return m_firstChannel; }
    int GetSecondChannel() const { return m_secondChannel; }
    int GetUnderruns() const { return m_underruns.load(); }
    // TRUE once a start has filled the ring and the callback takes from it (IsPlaying turns
    // TRUE before that fill).
    BOOL IsDelivering() const { return m_delivering.load(std::memory_order_acquire) ? TRUE : FALSE; }
    // TRUE once the device went away while the output was open.
    BOOL IsLost() const { return m_lost.load() ? TRUE : FALSE; }

private:
    // Tops the ring up from the input. Output thread.
    void Fill();
    void ReportLatency();
    void StartDelivering();
    // Callback thread: the callback's time and the ring's read count, for ReportLatency.
    void PublishCallback(DWORD periodFrames, DWORD latencyFrames);

    CPcmFmtConverter m_converter;
    CMemBuffer m_scratch;            // one chunk of stream bytes
    std::vector<float> m_converted;  // one chunk converted
    CAsioMixer* m_mixer = nullptr;
    int m_firstChannel;
    int m_secondChannel;
    CSampleRing m_ring;
    // Held by each step of a fill and by Stop (never by the callback).
    CSingleThreadToken m_fillLock;
    std::atomic<int> m_delivering{0};
    std::atomic<int> m_underruns{0};
    std::atomic<int> m_lost{0};
    // Written by the callback as one record (a sequence count, odd while it writes).
    std::atomic<unsigned> m_callbackSequence{0};
    std::atomic<ULONGLONG> m_cycleStartUs{0};
    std::atomic<ULONGLONG> m_cycleNextUs{0};
    std::atomic<std::uint64_t> m_callbackReadCount{0};
    std::atomic<DWORD> m_callbackPeriodFrames{0};
    std::atomic<DWORD> m_callbackLatencyFrames{0};
};
