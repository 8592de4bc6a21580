// A PulseAudio record stream seen as the capture buffer the recording input reads: a ring of a
// fixed size (the stream's largest queue, one second for a take) that the server fills and the
// reader empties. It stands where a DirectSound capture buffer stood: made by the input's Start
// on the UI thread, then used by the capture thread alone, released after that thread ended.
//
// The stream starts corked; Start uncorks it. What the server captured waits in the stream's
// queue (GetReadableBytes); Read hands it out in the regions the server keeps it in and drops
// it. When the reader falls a whole ring behind, the server drops the oldest audio, as a
// capture ring overwrites it; each time is counted (GetOverruns). Gaps the server reports in
// the stream come out as silence.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>

#include "CPulseDevice.h"
#include "WaveFormat.h"

struct pa_stream;

class CPulseCaptureBuffer {
public:
    CPulseCaptureBuffer() = default;
    ~CPulseCaptureBuffer();

    // Creates the record stream on device's source sourceName (empty: the server's default
    // source): 16-bit or float PCM, 1 or 2 channels, ringBytes of queue, the server asked to
    // deliver every tenth of it. S_OK or E_FAIL.
    HRESULT Create(CPulseDevice* device, const std::string& sourceName, const WAVEFORMATEX& format, DWORD ringBytes);
    void Release();

    HRESULT Start();
    HRESULT Stop();

    // Bytes captured and not yet read, after dispatching pending server events.
    DWORD GetReadableBytes();
    // Hands out what was captured, region by region: process(const BYTE* region, DWORD n) with
    // whole frames; returns the bytes handed out. Allocates nothing.
    template <class Process> DWORD Read(Process process);

    int GetOverruns() const { return m_overruns.load(); }
    DWORD GetRingBytes() const { return m_ringBytes; }

    CPulseCaptureBuffer(const CPulseCaptureBuffer&) = delete;
    CPulseCaptureBuffer& operator=(const CPulseCaptureBuffer&) = delete;

private:
    // The next region: *data NULL for a gap; FALSE when nothing is waiting.
    BOOL Peek(const void** data, size_t* bytes);
    void Drop();
    static void OnOverflow(pa_stream*, void* userdata);

    CPulseDevice* m_device = nullptr;
    pa_stream* m_stream = nullptr;
    DWORD m_ringBytes = 0;
    std::atomic<int> m_overruns{0};
};

template <class Process> DWORD CPulseCaptureBuffer::Read(Process process)
{
    // Silence for the server's gaps, handed out in pieces of this size.
    static const BYTE kSilence[4096] = {};
    DWORD done = 0;
    const void* data = nullptr;
    size_t bytes = 0;
    while (Peek(&data, &bytes)) {
        if (data) {
            process(static_cast<const BYTE*>(data), DWORD(bytes));
        } else {
            for (size_t at = 0; at < bytes; at += sizeof kSilence)
                process(kSilence, DWORD(std::min(sizeof kSilence, bytes - at)));
        }
        done += DWORD(bytes);
        Drop();
    }
    return done;
}
