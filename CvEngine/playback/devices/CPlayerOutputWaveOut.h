// Plays a stream on an ALSA device with four equal buffers in flight, refilled from an output
// thread at time-critical priority that wakes every 10 ms on its stop event. The device is
// opened when playing starts (at the first buffer) and closed whenever the stream is not
// playing; the byte count restarts at 0 with each opening.
//
// Each turn: grant a play request (playing, input active); while playing, mark the buffers
// the device has played as returned, queue buffers until four are in flight (at most four
// attempts) and report the bytes queued and not yet played as the output latency; when not
// playing, reset and close the device. Stop (UI thread) only clears the playing flag and
// deactivates the input: the device is touched by the output thread alone. Close sets the
// stop event and waits up to 10 s.
//
// Device ids count the playback devices ALSA lists (AlsaListPlaybackDevices); kDefaultDevice
// plays on ALSA's "default" device.
#pragma once

#include <atomic>
#include <string>

#include "CAlsaPcm.h"
#include "CMemBuffer.h"
#include "CPlayerOutput.h"

class CPlayerOutputWaveOut : public CPlayerOutput {
public:
    static constexpr int kBufferCount = 4;
    static constexpr UINT kDefaultDevice = 0xFFFF;

    CPlayerOutputWaveOut();
    ~CPlayerOutputWaveOut() override;

    // The configured 16-bit device id; before Open.
    void SetDeviceId(UINT id) { m_deviceId = id & 0xFFFF; }

    // Makes the four buffers of a quarter of the buffer size (whole frames of the widest
    // stream format); E_FAIL without input or memory, else the thread starts idle. The device
    // is not opened here.
    HRESULT Open() override;
    HRESULT Stop() override;
    HRESULT Close() override;
    void Run() override;

    // Bytes of one buffer.
    DWORD GetQuarterBytes() const { return m_quarterBytes; }
    // Underruns the device reported (or its clock saw) over the output's life.
    int GetUnderruns() const { return m_pcm.GetUnderruns(); }
    // Whether the device keeps time itself (FALSE: paced by the monotonic clock).
    BOOL DeviceHasOwnClock() const { return m_pcm.HasOwnClock(); }

    // The latency report: bytes queued and not yet played; a reading that is negative or
    // larger than the buffer (right after a reset) counts as 0.
    static ULONGLONG PendingBytes(ULONGLONG queued, ULONGLONG played, DWORD bufferBytes);
    // Whether the device is open now (the thread opens and closes it).
    BOOL IsDeviceOpen() const { return m_deviceOpen.load(); }
    // Bytes queued since the device was last opened.
    ULONGLONG GetBytesQueued() const { return m_bytesQueued.load(); }

private:
    struct Slot {
        CMemBuffer data;
        std::atomic<int> queued{0};
        ULONGLONG endPosition = 0; // bytes queued once this buffer is
    };

    [[nodiscard]] HRESULT OpenDevice();
    void CloseDevice();
    // Returns the buffers the device has played (the device's "done" notice).
    void ReapPlayedBuffers();
    void QueueOneBuffer();
    void ReportLatency();

    CAlsaPcm m_pcm;
    std::atomic<BOOL> m_deviceOpen{FALSE};
    std::atomic<LONG> m_queuedCount{0};
    std::atomic<ULONGLONG> m_bytesQueued{0};
    UINT m_deviceId = kDefaultDevice;
    DWORD m_quarterBytes = 0;
    Slot m_slots[kBufferCount];
};
