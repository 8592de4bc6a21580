// Plays a stream on a PulseAudio sink in the stream's own format (stereo, 16-bit integer or
// 32-bit float, 44100 Hz) through a stream of the configured buffer size (the ring), fed from
// an output thread that wakes every 10 ms at the highest normal priority.
//
// Open (UI thread) connects to the server and finds the sink; the thread makes the stream,
// then each turn: when the server or the sink is gone, the output is lost (below); a stop
// asked for since the last turn corks and flushes the stream; then, under the object's lock:
// while playing, fills whatever the server asks for (at least 1764 bytes, at most 258 fills,
// always one frame less than asked) and reports the pending bytes as the output latency;
// otherwise grants a play request (prefill, then uncork, activate the input, playing).
//
// Stop (UI thread) only changes flags under the lock, which the thread holds for a fill alone
// (reading the input and handing the bytes to the library, never a wait for the server): it
// returns at once even when the server hangs. Corking and flushing are left to the thread;
// a start is granted only after the stop that came before it was done. Close sets the stop
// flag, which also ends any wait for the server, and waits up to 10 s for the thread.
//
// A lost output (the server was killed or restarted, or the sink was removed): the open and
// playing flags go, the thread logs it and ends, so nothing polls a dead stream. IsLost then
// answers TRUE; the player makes a new output (over a new connection) to play again.
#pragma once

#include <atomic>
#include <memory>

#include "CPlayerOutput.h"
#include "CPulseDevice.h"
#include "CPulsePlaybackStream.h"
#include "CSingleThreadToken.h"

class CPlayerOutputDSound : public CPlayerOutput {
public:
    // Fills smaller than 10 ms of 16-bit stereo are left for the next turn.
    static constexpr DWORD kMinFillBytes = 1764;
    static constexpr int kMaxFillsPerTurn = 258;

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

    // The ring's size in bytes once the thread has made the stream (0 before).
    DWORD GetRingBytes() const { return m_ringBytes.load(); }
    // Underruns the server reported for this output's stream since it was made.
    int GetUnderruns() const { return m_underruns.load(); }
    // Times the server dropped written data for want of room (more written than asked for).
    int GetOverflows() const { return m_overflows.load(); }
    // The longest the server took to answer the stream's timing reports since the last call,
    // in milliseconds: how long the server went without serving this stream, at least.
    double TakeLongestServerAnswerMs() { return double(m_longestAnswerUs.exchange(0)) / 1000.0; }
    // TRUE once the server or the sink went away while the output was open.
    BOOL IsLost() const { return m_lost.load() ? TRUE : FALSE; }
    // Fills of the last turn that filled (for the fill rules).
    int GetLastTurnFills() const { return m_lastTurnFills.load(); }

    // How many bytes one fill writes when the server asks for `asked`: one frame less (one
    // frame always stays free), whole frames; 0 when that leaves nothing.
    static DWORD FillBytes(DWORD asked, WORD blockAlign);
    // One turn's fills: while writable() is at least kMinFillBytes, fill(); never more than
    // kMaxFillsPerTurn, however fast the server drains what was written. The fills made.
    template <class Writable, class FillOnce> static int FillTurn(Writable writable, FillOnce fill)
    {
        int fills = 0;
        while (fills < kMaxFillsPerTurn && writable() >= kMinFillBytes) {
            fill();
            ++fills;
        }
        return fills;
    }

protected:
    // Makes the stream on the thread; sets or clears the open flag. S_OK or E_FAIL.
    virtual HRESULT MakeBuffer();
    // Fills n bytes of the stream's region with the input's stream.
    virtual void FillRegion(BYTE* region, DWORD n);
    // Pending stream bytes in the input's bytes.
    virtual ULONGLONG PendingToStreamBytes(ULONGLONG pending) const { return pending; }

    // Fills what the server asks for once (one frame stays free). Under the lock.
    void Fill();
    void ReportLatency();
    void MarkLost();

    std::atomic<int> m_bufferFull{0};
    CSingleThreadToken m_lock;
    std::unique_ptr<CPulseDevice> m_device;
    std::unique_ptr<CPulsePlaybackStream> m_buffer;
    WORD m_blockAlign = 1;
    GUID m_deviceId = GUID_NULL;
    std::atomic<int> m_stopFlag{0};
    std::atomic<int> m_lost{0};
    std::atomic<unsigned> m_stopRequests{0};
    unsigned m_stopsDone = 0; // thread only
    std::atomic<int> m_underruns{0};
    std::atomic<int> m_overflows{0};
    std::atomic<ULONGLONG> m_longestAnswerUs{0};
    std::atomic<int> m_lastTurnFills{0};
    std::atomic<DWORD> m_ringBytes{0};
};
