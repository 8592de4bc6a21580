// Plays a stream on a PulseAudio sink in the stream's own format (stereo, 16-bit integer or
// 32-bit float, 44100 Hz) through a looping ring of the configured buffer size, chased from an
// output thread that wakes every 10 ms at the highest normal priority.
//
// Open (UI thread) connects to the server and finds the sink; the thread makes the stream,
// then each turn, under the object's lock: while playing, fills whatever the ring has free (at
// least 1764 bytes, at most 258 fills, always one frame left between the write offset and the
// play cursor) and reports the pending bytes as the output latency; otherwise grants a play
// request (prefill, start, activate the input). Stop (UI thread, under the lock) stops and
// rewinds the ring; Close sets the stop flag and waits up to 10 s for the thread.
//
// Ring arithmetic over ring size R, play cursor P and write offset W: free space and pending
// bytes always add up to R; when P equals W the ring is empty (all free, nothing pending).
#pragma once

#include <atomic>
#include <memory>

#include "CPlayerOutput.h"
#include "CPulseDevice.h"
#include "CPulseRingBuffer.h"
#include "CSingleThreadToken.h"

class CPlayerOutputDSound : public CPlayerOutput {
public:
    // Fills smaller than 10 ms of 16-bit stereo are left for the next turn.
    static constexpr DWORD kMinFillBytes = 1764;
    static constexpr int kMaxFillsPerTurn = 258;
    static constexpr int kTurnMs = 10;

    CPlayerOutputDSound();
    ~CPlayerOutputDSound() override;

    // The sink to play to (GUID_NULL: the server's default sink); before Open.
    void SetDevice(const GUID& sinkId) { m_deviceId = sinkId; }

    // Connects to the server and finds the sink; with an input held starts the thread. S_OK,
    // or E_FAIL without server, sink or input.
    HRESULT Open() override;
    HRESULT Stop() override;
    HRESULT Close() override;
    void Run() override;

    // Ring arithmetic (see the header comment).
    static DWORD RingFreeBytes(DWORD playCursor, DWORD writeOffset, DWORD ringBytes);
    static DWORD RingPendingBytes(DWORD playCursor, DWORD writeOffset, DWORD ringBytes);

    // The ring's size in bytes once the thread has made the stream (0 before).
    DWORD GetRingBytes() const { return m_ringBytes.load(); }

    // Underruns the server reported for this output's stream since it was made.
    int GetUnderruns() const { return m_underruns.load(); }

protected:
    // Makes the stream on the thread; sets or clears the open flag. S_OK or E_FAIL.
    virtual HRESULT MakeBuffer();
    // Fills n bytes of the ring's region with the stream.
    virtual void FillRegion(BYTE* region, DWORD n);
    // Pending ring bytes in the stream's bytes.
    virtual ULONGLONG PendingToStreamBytes(DWORD pending) const { return pending; }
    DWORD RingBytes() const { return m_buffer ? m_buffer->GetRingBytes() : 1; }

    // Fills the free part of the ring once (one frame stays free). Under the lock.
    void Fill();
    void ReportLatency();
    void StartPlaying();

    std::atomic<int> m_bufferFull{0};
    CSingleThreadToken m_lock;
    std::unique_ptr<CPulseDevice> m_device;
    std::unique_ptr<CPulseRingBuffer> m_buffer;
    WORD m_blockAlign = 1;
    DWORD m_writeOffset = 0;
    GUID m_deviceId = GUID_NULL;
    std::atomic<int> m_stopFlag{0};
    std::atomic<int> m_underruns{0};
    std::atomic<DWORD> m_ringBytes{0};
};
