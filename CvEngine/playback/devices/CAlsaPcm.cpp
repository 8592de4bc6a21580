/*
 * Plays interleaved PCM through a non-blocking ALSA handle and reports how many bytes have been
 * heard. Open negotiates the format and buffer sizes, Write queues frames and counts them in
 * m_written, and GetPlayedBytes subtracts what is still queued, or follows the steady clock when
 * the device reported no delay after the first write. Stream errors go through one recovery step;
 * when that fails, m_lost makes writing, resetting and position queries fail until the device is
 * closed and opened again.
 */
#include "CAlsaPcm.h"

#include <alsa/asoundlib.h>

#include "CLogFile.h"
#include "SoundLibraryLog.h"

CAlsaPcm::~CAlsaPcm()
{
    if (m_pcm) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
    }
}

// Works on a local handle and sets the members only once everything has succeeded, so a failed
// Open leaves the object closed. A zero nBlockAlign is refused because the sizes are divided by
// it.
HRESULT CAlsaPcm::Open(const std::string& name, const WAVEFORMATEX& format, DWORD bufferBytes, DWORD periodBytes)
{
    RouteSoundLibraryMessagesToLog();
    if (m_pcm || format.nBlockAlign == 0)
        return E_FAIL;
    snd_pcm_format_t sampleFormat;
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32)
        sampleFormat = SND_PCM_FORMAT_FLOAT_LE;
    else if (format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16)
        sampleFormat = SND_PCM_FORMAT_S16_LE;
    else
        return E_FAIL;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return E_FAIL;

    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // ALSA counts in frames: with 4 bytes per frame, 17640 bytes become 4410 frames.
    snd_pcm_uframes_t bufferFrames = bufferBytes / format.nBlockAlign;
    snd_pcm_uframes_t periodFrames = periodBytes / format.nBlockAlign;
    unsigned rate = format.nSamplesPerSec;
    // Each call narrows the choices left to the next. The rate must match exactly, with ALSA's
    // resampling allowed, while the two size calls take the nearest possible value and write it
    // back into bufferFrames and periodFrames.
    bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, sampleFormat) >= 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, format.nChannels) >= 0 &&
              snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
              snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0 &&
              snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &bufferFrames) >= 0 &&
              snd_pcm_hw_params_set_period_size_near(pcm, hw, &periodFrames, nullptr) >= 0 &&
              snd_pcm_hw_params(pcm, hw) >= 0;
    if (ok) {
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        // Playback starts by itself once one period, as negotiated above, is queued; nothing here
        // calls snd_pcm_start.
        ok = snd_pcm_sw_params_current(pcm, sw) >= 0 &&
             snd_pcm_sw_params_set_start_threshold(pcm, sw, periodFrames) >= 0 &&
             snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
    }
    if (!ok || snd_pcm_prepare(pcm) < 0) {
        snd_pcm_close(pcm);
        return E_FAIL;
    }
    m_pcm = pcm;
    m_blockAlign = format.nBlockAlign;
    m_bytesPerSecond = format.nSamplesPerSec * format.nBlockAlign;
    m_written = 0;
    m_clockKnown = false;
    m_lost = false;
    return S_OK;
}

HRESULT CAlsaPcm::Reset()
{
    if (!m_pcm || m_lost.load())
        return E_FAIL;
    // Drop discards the queued frames and stops the stream, which must be prepared again before it
    // takes more. With the count at zero, the next Write restarts the clock and decides anew which
    // clock to use.
    snd_pcm_drop(m_pcm);
    m_written = 0;
    m_clockKnown = false;
    return snd_pcm_prepare(m_pcm) < 0 ? E_FAIL : S_OK;
}

HRESULT CAlsaPcm::Close()
{
    if (!m_pcm)
        return S_OK;
    if (snd_pcm_close(m_pcm) < 0 && !m_lost.load())
        return E_FAIL;
    // A lost device's handle is gone whatever its close answers.
    m_pcm = nullptr;
    m_lost = false;
    return S_OK;
}

// Returns true when the stream can be used again. Only -EPIPE counts as an underrun;
// snd_pcm_recover also handles an interrupted call and a suspend, and hands other errors back,
// which marks the device lost.
bool CAlsaPcm::CountUnderrunAndRecover(int err)
{
    if (m_lost.load())
        return false;
    if (err == -EPIPE)
        m_underruns.fetch_add(1);
    const int recovered = snd_pcm_recover(m_pcm, err, 1);
    if (recovered < 0) {
        m_lost = true;
        LogLine("ALSA output: the device failed (%s) and cannot recover (%s); it is lost", snd_strerror(err),
                snd_strerror(recovered));
        return false;
    }
    return true;
}

DWORD CAlsaPcm::GetWritableBytes()
{
    if (!m_pcm || m_lost.load())
        return 0;
    snd_pcm_sframes_t avail = snd_pcm_avail(m_pcm);
    if (avail < 0) {
        if (!CountUnderrunAndRecover(int(avail)))
            return 0;
        avail = snd_pcm_avail(m_pcm);
    }
    return avail > 0 ? DWORD(avail) * m_blockAlign : 0;
}

HRESULT CAlsaPcm::Write(const BYTE* data, DWORD bytes)
{
    if (!m_pcm || m_lost.load())
        return E_FAIL;
    const snd_pcm_uframes_t frames = bytes / m_blockAlign;
    snd_pcm_uframes_t done = 0;
    for (int attempt = 0; attempt < 2 && done < frames; ++attempt) {
        const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data + done * m_blockAlign, frames - done);
        if (n < 0) {
            // A full buffer (-EAGAIN) must be caught before the recovery, which cannot handle it
            // and would mark the device lost.
            if (n == -EAGAIN || !CountUnderrunAndRecover(int(n)))
                break;
            continue;
        }
        done += snd_pcm_uframes_t(n);
    }
    if (done == 0)
        return E_FAIL;
    if (m_written == 0)
        m_clockStart = std::chrono::steady_clock::now();
    m_written += done * m_blockAlign;
    // Decided once per Open or Reset: a device that shows a delay right after the first write
    // keeps its own clock, otherwise the position is paced by time.
    if (!m_clockKnown.load()) {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(m_pcm, &delay) == 0) {
            m_ownClock = delay > 0;
            m_clockKnown = true;
        }
    }
    return done == frames ? S_OK : E_FAIL;
}

ULONGLONG CAlsaPcm::PacedPlayedBytes()
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_clockStart).count();
    ULONGLONG played = ULONGLONG(seconds * m_bytesPerSecond);
    played -= played % m_blockAlign;
    // With 176400 bytes written at 176400 bytes per second and 1.2 s gone, 211680 exceeds the
    // count, so the start moves to 1.0 s ago and 176400 is returned.
    if (played > m_written) {
        // Ran dry: the clock goes on from what was written.
        m_underruns.fetch_add(1);
        m_clockStart = std::chrono::steady_clock::now() -
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(double(m_written) / m_bytesPerSecond));
        played = m_written;
    }
    return played;
}

HRESULT CAlsaPcm::GetPlayedBytes(ULONGLONG* played)
{
    if (!m_pcm || m_lost.load())
        return E_FAIL;
    if (m_written == 0) {
        *played = 0;
        return S_OK;
    }
    if (m_clockKnown.load() && !m_ownClock.load()) {
        *played = PacedPlayedBytes();
        return S_OK;
    }
    snd_pcm_sframes_t delay = 0;
    int err = snd_pcm_delay(m_pcm, &delay);
    if (err < 0) {
        if (!CountUnderrunAndRecover(err))
            return E_FAIL;
        delay = 0; // ran dry: everything written has been played
    }
    // With 17640 bytes written and 1000 frames of 4 bytes pending, 13640 have been played. The
    // comparison keeps the unsigned subtraction from wrapping.
    const ULONGLONG pending = delay > 0 ? ULONGLONG(delay) * m_blockAlign : 0;
    *played = pending >= m_written ? 0 : m_written - pending;
    return S_OK;
}

HRESULT AlsaListPlaybackDevices(std::vector<ALSA_PCM_DEVICE>* devices)
{
    RouteSoundLibraryMessagesToLog();
    devices->clear();
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return E_FAIL;
    // The hint array ends with a null pointer. Each string fetched from it is allocated for the
    // caller and may be null, which free accepts.
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* io = snd_device_name_get_hint(*h, "IOID");
        // No IOID: both directions.
        if (name && (!io || std::string(io) == "Output")) {
            std::string description = desc ? desc : "";
            // Keeps the first line only; without a line break, find returns npos and the whole
            // text stays.
            description = description.substr(0, description.find('\n'));
            devices->push_back({name, description});
        }
        free(name);
        free(desc);
        free(io);
    }
    snd_device_name_free_hint(hints);
    return S_OK;
}
