// A PulseAudio playback stream of a fixed size (the ring), standing where a DirectSound
// secondary buffer stood: made and used by the output thread, released before the device.
//
// The ring size R is the stream's target length: the stream asks for early requests, so the
// sink takes it in small steps (the request size) and the stream itself holds the ring; the
// server grants a target of at most R, which becomes R (whole frames). What the
// server asks for (its writable size) is the free part of the ring, and it is the only
// measure of free space: a sink that rewinds (takes back what it had already taken, to play
// something else first) lowers it, and the stream then simply waits until the server asks
// again; nothing written is ever counted as played before the server says so.
//
// Pending bytes (what was written and is not heard yet) come from the server's timing reports:
// the bytes queued in the stream plus what the sink holds ahead of the speaker (which after a
// sink was idle can be seconds of silence it rendered before this stream came), minus the time
// that passed since the report while the stream plays. Reports arrive every 100 ms; in between
// the value falls with the clock, so positions derived from it move smoothly. The library's own
// reports come less and less often (every 1.5 s at last); GetPendingBytes asks for one every
// 50 ms, so the estimate never drifts far.
//
// The stream starts corked and plays from its first frame once uncorked (prebuffer of one
// frame); every time the server reports that it ran dry an underrun is counted. A stream whose
// connection or sink went away is lost (IsLost) and takes nothing more.
#pragma once

#include <atomic>

#include "CPulseDevice.h"
#include "WaveFormat.h"

struct pa_operation;
struct pa_stream;

class CPulsePlaybackStream {
public:
    static constexpr DWORD kReportAgeMs = 50;

    CPulsePlaybackStream() = default;
    ~CPulsePlaybackStream();

    // Creates the stream on device's sink: format (PCM 16-bit or float, 2 or 4 channels; 4 get
    // front left, front right, rear left, rear right), ring of ringBytes. S_OK or E_FAIL.
    HRESULT Create(CPulseDevice* device, const WAVEFORMATEX& format, DWORD ringBytes);
    void Release();

    DWORD GetRingBytes() const { return m_ringBytes; }
    // Dispatches pending server events, then: the bytes the server asks for now (whole frames,
    // never more than the ring); 0 when the stream is lost.
    DWORD GetWritableBytes();
    // Bytes written and not yet heard, as above (0 before the first timing report).
    ULONGLONG GetPendingBytes();
    // TRUE once the connection failed, or the stream failed or was ended by the server (its
    // sink was removed).
    BOOL IsLost();

    // Hands the server a region of up to bytes to fill: fill(region, n) writes n bytes (whole
    // frames). Returns the bytes written (less when the server gives a smaller region; 0 on
    // failure).
    template <class Fill> DWORD Write(DWORD bytes, Fill fill);

    // Uncorks: the stream plays. Waits (bounded) for the server. S_OK or E_FAIL.
    HRESULT Play();
    // Corks and drops what is queued. Waits (bounded) for the server. S_OK or E_FAIL.
    HRESULT Stop();

    // Times the server reported that the stream ran dry.
    int GetUnderruns() const { return m_underruns.load(); }
    // Times the server reported that it dropped written data for want of room (more was
    // written than it asked for).
    int GetOverflows() const { return m_overflows.load(); }
    // The longest the server took to answer a timing report since the last call, in
    // microseconds (a server that answers late also moves the stream's data late).
    ULONGLONG TakeLongestAnswerUs() { return m_longestAnswerUs.exchange(0); }

    CPulsePlaybackStream(const CPulsePlaybackStream&) = delete;
    CPulsePlaybackStream& operator=(const CPulsePlaybackStream&) = delete;

private:
    void* BeginWrite(DWORD* bytes);
    DWORD EndWrite(void* region, DWORD bytes);
    static void OnUnderflow(pa_stream*, void* userdata);
    static void OnOverflow(pa_stream*, void* userdata);
    // Asks the server for a timing report when the last one asked for is answered and older
    // than kReportAgeMs.
    void RequestTimingReport();

    CPulseDevice* m_device = nullptr;
    pa_stream* m_stream = nullptr;
    DWORD m_ringBytes = 1;
    WORD m_blockAlign = 1;
    DWORD m_bytesPerSecond = 1;
    bool m_corked = true;
    pa_operation* m_report = nullptr; // the timing report asked for, until it is answered
    ULONGLONG m_reportAskedUs = 0; // 0 asks again at once
    ULONGLONG m_reportSentUs = 0;  // when the report in m_report was asked for
    std::atomic<int> m_underruns{0};
    std::atomic<int> m_overflows{0};
    std::atomic<ULONGLONG> m_longestAnswerUs{0};
};

template <class Fill> DWORD CPulsePlaybackStream::Write(DWORD bytes, Fill fill)
{
    DWORD done = 0;
    while (done < bytes) {
        DWORD n = bytes - done;
        void* region = BeginWrite(&n);
        if (!region || n == 0)
            break;
        fill(static_cast<BYTE*>(region), n);
        if (EndWrite(region, n) != n)
            break;
        done += n;
    }
    return done;
}
