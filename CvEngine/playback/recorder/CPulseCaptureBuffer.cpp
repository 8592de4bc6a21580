#include "CPulseCaptureBuffer.h"

#include <pulse/pulseaudio.h>

CPulseCaptureBuffer::~CPulseCaptureBuffer()
{
    Release();
}

void CPulseCaptureBuffer::Release()
{
    if (m_stream) {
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
    Release();
    if (!device || !device->GetContext() || format.nChannels < 1 || format.nChannels > 2 || format.nBlockAlign == 0)
        return E_FAIL;
    pa_sample_spec sampleFormat{};
    if (format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16)
        sampleFormat.format = PA_SAMPLE_S16LE;
    else if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32)
        sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    else
        return E_FAIL;
    sampleFormat.rate = format.nSamplesPerSec;
    sampleFormat.channels = BYTE(format.nChannels);
    if (!pa_sample_spec_valid(&sampleFormat))
        return E_FAIL;
    m_device = device;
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
    pa_stream* stream = m_stream;
    const BOOL settled = device->IterateUntil(
        [stream] {
            const pa_stream_state_t s = pa_stream_get_state(stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        CPulseDevice::kServerWaitMs);
    if (!settled || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        Release();
        return E_FAIL;
    }
    return S_OK;
}

BOOL CPulseCaptureBuffer::Finish(pa_operation* op)
{
    if (!op)
        return FALSE;
    const BOOL done = m_device->IterateUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                                             CPulseDevice::kServerWaitMs);
    const BOOL ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
}

HRESULT CPulseCaptureBuffer::Start()
{
    if (!m_stream)
        return E_FAIL;
    return Finish(pa_stream_cork(m_stream, 0, nullptr, nullptr)) ? S_OK : E_FAIL;
}

HRESULT CPulseCaptureBuffer::Stop()
{
    if (!m_stream)
        return E_FAIL;
    return Finish(pa_stream_cork(m_stream, 1, nullptr, nullptr)) ? S_OK : E_FAIL;
}

DWORD CPulseCaptureBuffer::GetReadableBytes()
{
    if (!m_stream)
        return 0;
    m_device->Iterate();
    const size_t n = pa_stream_readable_size(m_stream);
    return n == size_t(-1) ? 0 : DWORD(n);
}

BOOL CPulseCaptureBuffer::Peek(const void** data, size_t* bytes)
{
    if (!m_stream || pa_stream_peek(m_stream, data, bytes) < 0 || *bytes == 0)
        return FALSE;
    return TRUE;
}

void CPulseCaptureBuffer::Drop()
{
    pa_stream_drop(m_stream);
}
