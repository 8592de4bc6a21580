// A PulseAudio playback stream seen as a looping ring of a fixed size with a play cursor and a
// write offset, the shape the sound-device outputs chase. It stands where a DirectSound
// secondary buffer stood: made and used by the output thread (Stop also under the output's
// lock from the UI thread), released before the device.
//
// The ring size R is the stream's whole latency: the server is asked to fit its sink's
// latency into it (so a sink that would otherwise render seconds ahead keeps up with the
// ring), and grants the stream's own target length, which becomes R (rounded down to whole
// frames). What the server asks for (the writable size) is then exactly the free part of the
// ring. The play cursor is derived from it:
//   play cursor = (write offset + min(writable, R)) mod R,
// so a cursor equal to the write offset means an empty ring. The stream starts corked and
// plays from the first frame once uncorked (prebuffer of one frame); each time the server
// reports that it ran dry an underrun is counted.
#pragma once

#include <atomic>

#include "CPulseDevice.h"
#include "WaveFormat.h"

struct pa_stream;

class CPulseRingBuffer {
public:
    CPulseRingBuffer() = default;
    ~CPulseRingBuffer();

    // Creates the stream on device's sink: format (PCM 16-bit or float, 2 or 4 channels; 4 get
    // front left, front right, rear left, rear right), ring of ringBytes. S_OK or E_FAIL.
    HRESULT Create(CPulseDevice* device, const WAVEFORMATEX& format, DWORD ringBytes);
    void Release();

    // The play cursor in ring bytes (see above), after dispatching pending server events.
    DWORD GetCurrentPosition();
    // The write offset (bytes written modulo R).
    DWORD GetWriteOffset() const { return DWORD(m_written % m_ringBytes); }
    DWORD GetRingBytes() const { return m_ringBytes; }

    // Hands the server a region of up to bytes at the write offset to fill: fill(region, n)
    // writes n bytes (whole frames). Returns the bytes written (less when the server gives a
    // smaller region; 0 on failure).
    template <class Fill> DWORD Write(DWORD bytes, Fill fill);

    // Uncorks: the ring plays. S_OK or E_FAIL.
    HRESULT Play();
    // Corks and drops what is queued; the write offset and cursor go back to 0.
    HRESULT Stop();

    // Times the server reported that the stream ran dry.
    int GetUnderruns() const { return m_underruns.load(); }

    CPulseRingBuffer(const CPulseRingBuffer&) = delete;
    CPulseRingBuffer& operator=(const CPulseRingBuffer&) = delete;

private:
    void* BeginWrite(DWORD* bytes);
    DWORD EndWrite(void* region, DWORD bytes);
    static void OnUnderflow(pa_stream*, void* userdata);

    CPulseDevice* m_device = nullptr;
    pa_stream* m_stream = nullptr;
    DWORD m_ringBytes = 1;
    WORD m_blockAlign = 1;
    ULONGLONG m_written = 0;
    std::atomic<int> m_underruns{0};
};

template <class Fill> DWORD CPulseRingBuffer::Write(DWORD bytes, Fill fill)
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
