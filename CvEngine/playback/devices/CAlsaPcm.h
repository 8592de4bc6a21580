// An ALSA playback device opened for one stream, standing where a waveOut device handle stood:
// opened, written, reset and closed by the output thread alone.
//
// Played position: for a device with a clock, bytes written minus the device's delay
// (snd_pcm_delay). A device without a clock of its own takes every frame at once and reports
// no delay (ALSA's null device does); such a device is paced by the monotonic clock at the
// stream's rate from the first write, so positions and meters still move in real time. It is
// recognised after the first write: a device that then reports no delay and no queued frame
// has no clock.
//
// Underruns: a device that ran dry (a write or delay answering -EPIPE) is recovered and
// counted; a paced device counts one whenever its clock passes the bytes written, and its
// clock then restarts from what was written.
//
// Lost: a device whose error cannot be recovered (the card was unplugged, the server behind a
// plug-in went away) is lost for good: IsLost answers TRUE and every later call fails. Its
// library messages go to the log (RouteSoundLibraryMessagesToLog).
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "WaveFormat.h"

struct _snd_pcm;

struct ALSA_PCM_DEVICE {
    std::string name;        // what snd_pcm_open takes
    std::string description; // first line of the device's description
};

class CAlsaPcm {
public:
    CAlsaPcm() = default;
    ~CAlsaPcm();

    // Opens device name for format (PCM 16-bit or float, stereo at 44100 Hz as the stream
    // delivers) with a buffer of bufferBytes in periods of periodBytes (the device's nearest
    // sizes), non-blocking, starting once one period is written. S_OK or E_FAIL.
    HRESULT Open(const std::string& name, const WAVEFORMATEX& format, DWORD bufferBytes, DWORD periodBytes);
    BOOL IsOpen() const { return m_pcm != nullptr; }
    // Drops what is queued and prepares the device again; the positions restart at 0.
    HRESULT Reset();
    // S_OK when closed (the handle is gone); the handle stays when the close fails.
    HRESULT Close();

    // Bytes the device takes now without blocking.
    DWORD GetWritableBytes();
    // Writes all bytes (whole frames). S_OK, or E_FAIL when the device took less.
    HRESULT Write(const BYTE* data, DWORD bytes);
    // Bytes played since Open or Reset. S_OK or E_FAIL.
    HRESULT GetPlayedBytes(ULONGLONG* played);

    // FALSE until the first write shows it; read from other threads for reports only.
    BOOL HasOwnClock() const { return m_clockKnown.load() && m_ownClock.load(); }
    int GetUnderruns() const { return m_underruns.load(); }
    // TRUE once an error could not be recovered; stays until the device is closed.
    BOOL IsLost() const { return m_lost.load() ? TRUE : FALSE; }

    CAlsaPcm(const CAlsaPcm&) = delete;
    CAlsaPcm& operator=(const CAlsaPcm&) = delete;

private:
    // Bytes the clock allows as played (paced devices).
    ULONGLONG PacedPlayedBytes();
    // Counts an underrun (-EPIPE) and recovers; an error that cannot be recovered makes the
    // device lost. FALSE when it is.
    bool CountUnderrunAndRecover(int err);

    _snd_pcm* m_pcm = nullptr;
    WORD m_blockAlign = 1;
    DWORD m_bytesPerSecond = 1;
    ULONGLONG m_written = 0;
    std::atomic<bool> m_clockKnown{false};
    std::atomic<bool> m_ownClock{true};
    std::chrono::steady_clock::time_point m_clockStart;
    std::atomic<int> m_underruns{0};
    std::atomic<bool> m_lost{false};
};

// The playback devices ALSA lists (snd_device_name_hint), in its order. S_OK or E_FAIL.
HRESULT AlsaListPlaybackDevices(std::vector<ALSA_PCM_DEVICE>* devices);
