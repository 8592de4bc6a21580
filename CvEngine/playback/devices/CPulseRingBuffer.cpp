/*
 * Presents a PulseAudio playback stream as a ring by counting the bytes written since the last
 * Create or Stop: the count modulo the ring size is the write offset, and adding what the server
 * asks for gives the play cursor. Create leaves the stream corked, so Write can fill it before
 * Play. Underruns are counted while the device's loop is dispatched, as in GetCurrentPosition or
 * the waits of Play and Stop.
 */
#include "CPulseRingBuffer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

CPulseRingBuffer::~CPulseRingBuffer()
{
    Release();
}

void CPulseRingBuffer::Release()
{
    if (m_stream) {
        // The callback holds a pointer to this object, so it is removed before the stream is let
        // go.
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_device = nullptr;
    m_written = 0;
}

HRESULT CPulseRingBuffer::Create(CPulseDevice* device, const WAVEFORMATEX& format, DWORD ringBytes)
{
    Release();
    if (!device || !device->GetContext() || format.nBlockAlign == 0)
        return E_FAIL;
    pa_sample_spec sampleFormat;
    if (!CPulseDevice::SampleSpecOf(format, &sampleFormat))
        return E_FAIL;
    pa_channel_map map;
    if (format.nChannels == 4) {
        pa_channel_map_init(&map);
        map.channels = 4;
        map.map[0] = PA_CHANNEL_POSITION_FRONT_LEFT;
        map.map[1] = PA_CHANNEL_POSITION_FRONT_RIGHT;
        map.map[2] = PA_CHANNEL_POSITION_REAR_LEFT;
        map.map[3] = PA_CHANNEL_POSITION_REAR_RIGHT;
    } else if (!pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT)) {
        return E_FAIL;
    }

    m_blockAlign = format.nBlockAlign;
    ringBytes -= ringBytes % m_blockAlign;
    if (ringBytes < 2u * m_blockAlign)
        return E_FAIL;
    m_stream = pa_stream_new(device->GetContext(), "Corvantide playback", &sampleFormat, &map);
    if (!m_stream)
        return E_FAIL;
    m_device = device;
    pa_stream_set_underflow_callback(m_stream, &CPulseRingBuffer::OnUnderflow, this);

    // With 4-byte frames a ring of 8192 bytes gives a minreq of min(1764, 2048) = 1764, and a ring
    // of 4096 gives 1024.
    pa_buffer_attr attr{};
    attr.maxlength = ringBytes;
    attr.tlength = ringBytes;
    attr.prebuf = m_blockAlign;
    // The server asks for more in steps of at most 10 ms of 16-bit stereo, a quarter ring at most.
    attr.minreq = std::min<DWORD>(1764 - 1764 % m_blockAlign, ringBytes / 4 - ringBytes / 4 % m_blockAlign);
    attr.fragsize = DWORD(-1);
    const std::string& sink = device->GetSinkName();
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_NOT_MONOTONIC | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(m_stream, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
        Release();
        return E_FAIL;
    }
    if (!device->WaitStreamReady(m_stream)) {
        Release();
        return E_FAIL;
    }
    // The server may grant a shorter target than asked: that is the ring then.
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(m_stream);
    // Asked for 19200 and granted 9602 with 4-byte frames, the ring becomes 9600. The granted
    // values are known only once the stream is ready.
    if (granted && granted->tlength >= 2u * m_blockAlign && granted->tlength < ringBytes)
        ringBytes = granted->tlength - granted->tlength % m_blockAlign;
    m_ringBytes = ringBytes;
    m_written = 0;
    return S_OK;
}

void CPulseRingBuffer::OnUnderflow(pa_stream*, void* userdata)
{
    static_cast<CPulseRingBuffer*>(userdata)->m_underruns.fetch_add(1);
}

DWORD CPulseRingBuffer::GetCurrentPosition()
{
    if (!m_stream)
        return GetWriteOffset();
    m_device->Iterate();
    size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1))
        writable = 0;
    if (writable > m_ringBytes)
        writable = m_ringBytes;
    // With a ring of 9600, 12000 bytes written and 2400 writable, the cursor is 14400 mod 9600 =
    // 4800, which is 2400 ahead of the write offset: the free part.
    return DWORD((m_written + writable) % m_ringBytes);
}

void* CPulseRingBuffer::BeginWrite(DWORD* bytes)
{
    if (!m_stream)
        return nullptr;
    size_t n = *bytes;
    void* region = nullptr;
    if (pa_stream_begin_write(m_stream, &region, &n) < 0 || !region)
        return nullptr;
    // The library may return a smaller region than asked: 1022 bytes with 4-byte frames become
    // 1020. If no whole frame is left, the begun write is cancelled and Write stops.
    n -= n % m_blockAlign;
    *bytes = DWORD(std::min<size_t>(n, *bytes));
    if (*bytes == 0) {
        pa_stream_cancel_write(m_stream);
        return nullptr;
    }
    return region;
}

DWORD CPulseRingBuffer::EndWrite(void* region, DWORD bytes)
{
    if (pa_stream_write(m_stream, region, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return 0;
    // Counted only after a successful write, so a failure leaves the write offset where it was.
    m_written += bytes;
    return bytes;
}

HRESULT CPulseRingBuffer::Play()
{
    if (!m_stream)
        return E_FAIL;
    return m_device->FinishOperation(pa_stream_cork(m_stream, 0, nullptr, nullptr)) ? S_OK : E_FAIL;
}

HRESULT CPulseRingBuffer::Stop()
{
    if (!m_stream)
        return E_FAIL;
    // Corked first, so that the stream is no longer playing when the flush empties it.
    const BOOL corked = m_device->FinishOperation(pa_stream_cork(m_stream, 1, nullptr, nullptr));
    const BOOL flushed = m_device->FinishOperation(pa_stream_flush(m_stream, nullptr, nullptr));
    // After a successful flush the whole ring is writable, so the cursor is (0 + R) mod R = 0,
    // equal to the write offset.
    m_written = 0;
    // The flush returns the whole target to the writable size once the server has answered.
    return corked && flushed ? S_OK : E_FAIL;
}
