/*
 * Creation, control and reading of a PulseAudio record stream go through one stream pointer, which
 * is null until Create makes the stream and again after Release, so most calls test it first.
 * Reading pairs Peek with Drop: a peeked region stays in the stream's queue until it is dropped.
 */
#include "CPulseCaptureBuffer.h"

#include <pulse/pulseaudio.h>

CPulseCaptureBuffer::~CPulseCaptureBuffer()
{
    Release();
}

void CPulseCaptureBuffer::Release()
{
    if (m_stream) {
        // Cleared first, so that no late overflow event reaches this object through its userdata
        // pointer.
        pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_device = nullptr;
}

void CPulseCaptureBuffer::OnOverflow(pa_stream*, void* userdata)
{
    static_cast<CPulseCaptureBuffer*>(userdata)->m_overruns.fetch_add(1);
}

HRESULT CPulseCaptureBuffer::Create(CPulseDevice* device, const std::string& sourceName, const WAVEFORMATEX& format,
                                    DWORD ringBytes)
{
    // Allows a repeated Create; the overrun count carries on.
    Release();
    if (!device || !device->GetContext() || format.nChannels < 1 || format.nChannels > 2 || format.nBlockAlign == 0)
        return E_FAIL;
    pa_sample_spec sampleFormat;
    if (!CPulseDevice::SampleSpecOf(format, &sampleFormat))
        return E_FAIL;
    m_device = device;
    // Rounded down to whole frames: 176403 bytes at 4 per frame become 176400, and fragsize below
    // 17640.
    m_ringBytes = ringBytes / format.nBlockAlign * format.nBlockAlign;
    m_stream = pa_stream_new(device->GetContext(), "Recording", &sampleFormat, nullptr);
    if (!m_stream) {
        Release();
        return E_FAIL;
    }
    pa_stream_set_overflow_callback(m_stream, &CPulseCaptureBuffer::OnOverflow, this);
    pa_buffer_attr attr{};
    attr.maxlength = m_ringBytes;
    attr.fragsize = m_ringBytes / 10 / format.nBlockAlign * format.nBlockAlign;
    attr.tlength = attr.prebuf = attr.minreq = UINT32_MAX;
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(m_stream, sourceName.empty() ? nullptr : sourceName.c_str(), &attr, flags) < 0) {
        Release();
        return E_FAIL;
    }
    if (!device->WaitStreamReady(m_stream)) {
        Release();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CPulseCaptureBuffer::Start()
{
    if (!m_stream)
        return E_FAIL;
    return m_device->FinishOperation(pa_stream_cork(m_stream, 0, nullptr, nullptr)) ? S_OK : E_FAIL;
}

HRESULT CPulseCaptureBuffer::Stop()
{
    if (!m_stream)
        return E_FAIL;
    return m_device->FinishOperation(pa_stream_cork(m_stream, 1, nullptr, nullptr)) ? S_OK : E_FAIL;
}

DWORD CPulseCaptureBuffer::GetReadableBytes()
{
    if (!m_stream)
        return 0;
    m_device->Iterate();
    const size_t n = pa_stream_readable_size(m_stream);
    // PulseAudio reports an error as size_t(-1); it is passed on as nothing waiting.
    return n == size_t(-1) ? 0 : DWORD(n);
}

BOOL CPulseCaptureBuffer::Peek(const void** data, size_t* bytes)
{
    // Null data with a nonzero size is a gap, which must still be dropped; size zero means an
    // empty queue and ends Read's loop.
    if (!m_stream || pa_stream_peek(m_stream, data, bytes) < 0 || *bytes == 0)
        return FALSE;
    return TRUE;
}

void CPulseCaptureBuffer::Drop()
{
    pa_stream_drop(m_stream);
}
