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
// Open waits (bounded) for the thread's first opening of the device, so that IsOpen answers
// for the device right after it: a device that cannot be played on is reported at once instead
// of an output that looks open and never plays. A device that fails for good while open (its
// error cannot be recovered, or it cannot be opened again to play) makes the output lost: the
// open and playing flags go and the thread ends; the player makes a new output to play again.
//
// Device ids count the playback devices ALSA lists (AlsaListPlaybackDevices); kDefaultDevice
// plays on ALSA's "default" device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "CAlsaPcm.h"
#include "CMemBuffer.h"
#include "CPlayerOutput.h"

class CPlayerOutputWaveOut : public CPlayerOutput {
public:
    static constexpr int kBufferCount = 4;
    static constexpr UINT kDefaultDevice = 0xFFFF;
    // Bound of Open's wait for the thread's first opening of the device.
    static constexpr DWORD kDeviceCheckWaitMs = 5000;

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
    // TRUE once the device failed for good while the output was open.
    BOOL IsLost() const { return m_lost.load() ? TRUE : FALSE; }

    // The latency report: bytes queued and not yet played (0 for a reading of more played than
    // queued). It may exceed the buffer: a device behind a plug-in (a sound server) holds more
    // than the bytes in its own buffer, and the position must count all of it.
    static ULONGLONG PendingBytes(ULONGLONG queued, ULONGLONG played);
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
    void MarkLost(const char* what);
    // The thread's first opening of the device is over (Open waits for it).
    void SignalDeviceChecked();
    void CloseDevice();
    // Returns the buffers the device has played (the device's "done" notice).
    void ReapPlayedBuffers();
    void QueueOneBuffer();
    void ReportLatency();

    CAlsaPcm m_pcm;
    std::atomic<BOOL> m_deviceOpen{FALSE};
    std::atomic<int> m_lost{0};
    std::mutex m_checkLock;
    std::condition_variable m_checked;
    bool m_deviceChecked = false; // under m_checkLock
    std::atomic<LONG> m_queuedCount{0};
    std::atomic<ULONGLONG> m_bytesQueued{0};
    UINT m_deviceId = kDefaultDevice;
    DWORD m_quarterBytes = 0;
    Slot m_slots[kBufferCount];
};
