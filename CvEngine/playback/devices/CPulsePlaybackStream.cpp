#include "CPulsePlaybackStream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

CPulsePlaybackStream::~CPulsePlaybackStream()
{
    Release();
}

void CPulsePlaybackStream::Release()
{
    if (m_report) {
        pa_operation_cancel(m_report);
        pa_operation_unref(m_report);
        m_report = nullptr;
    }
    if (m_stream) {
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_device = nullptr;
    m_corked = true;
}

HRESULT CPulsePlaybackStream::Create(CPulseDevice* device, const WAVEFORMATEX& format, DWORD ringBytes)
{
    Release();
    if (!device || !device->GetContext() || format.nBlockAlign == 0)
        return E_FAIL;
    pa_sample_spec sampleFormat;
    if (!CPulseDevice::SampleSpecOf(format, &sampleFormat))
        return E_FAIL;
    pa_channel_map map;
    if (format.nChannels == 4)
        CPulseDevice::FourChannelMap(&map);
    else if (!pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT))
        return E_FAIL;

    m_blockAlign = format.nBlockAlign;
    m_bytesPerSecond = DWORD(pa_bytes_per_second(&sampleFormat));
    ringBytes -= ringBytes % m_blockAlign;
    if (ringBytes < 2u * m_blockAlign)
        return E_FAIL;
    m_stream = pa_stream_new(device->GetContext(), "Corvantide playback", &sampleFormat, &map);
    if (!m_stream)
        return E_FAIL;
    m_device = device;
    pa_stream_set_underflow_callback(m_stream, &CPulsePlaybackStream::OnUnderflow, this);
    pa_stream_set_overflow_callback(m_stream, &CPulsePlaybackStream::OnOverflow, this);

    pa_buffer_attr attr{};
    attr.maxlength = ringBytes;
    attr.tlength = ringBytes;
    attr.prebuf = m_blockAlign;
    // The server asks for more in steps of at most 10 ms of 16-bit stereo, a quarter ring at most.
    attr.minreq = std::min<DWORD>(1764 - 1764 % m_blockAlign, ringBytes / 4 - ringBytes / 4 % m_blockAlign);
    attr.fragsize = DWORD(-1);
    const std::string& sink = device->GetSinkName();
    // Timing reports come by themselves (AUTO_TIMING_UPDATE); the library's own interpolation
    // is not used: GetPendingBytes interpolates from the last report.
    // Early requests: the sink is set to take small steps (the request size) and the stream
    // keeps the whole ring. Adjusting the latency instead would have the server move about half
    // of the ring into the sink, which then takes it in large steps: after a rewind (another
    // stream starting on the sink) it asks for all of it at once, and a turn of the output
    // that comes a little late already finds the stream dry.
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_EARLY_REQUESTS | PA_STREAM_AUTO_TIMING_UPDATE);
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
    if (granted && granted->tlength >= 2u * m_blockAlign && granted->tlength < ringBytes)
        ringBytes = granted->tlength - granted->tlength % m_blockAlign;
    m_ringBytes = ringBytes;
    m_corked = true;
    return S_OK;
}

void CPulsePlaybackStream::OnUnderflow(pa_stream*, void* userdata)
{
    static_cast<CPulsePlaybackStream*>(userdata)->m_underruns.fetch_add(1);
}

void CPulsePlaybackStream::OnOverflow(pa_stream*, void* userdata)
{
    static_cast<CPulsePlaybackStream*>(userdata)->m_overflows.fetch_add(1);
}

BOOL CPulsePlaybackStream::IsLost()
{
    if (!m_stream || m_device->IsLost())
        return TRUE;
    return PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)) ? FALSE : TRUE;
}

DWORD CPulsePlaybackStream::GetWritableBytes()
{
    if (!m_stream)
        return 0;
    m_device->Iterate();
    // (size_t)-1 is the answer of a stream that is no longer there.
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1))
        return 0;
    const DWORD n = DWORD(std::min<size_t>(writable, m_ringBytes));
    return n - n % m_blockAlign;
}

void CPulsePlaybackStream::RequestTimingReport()
{
    const ULONGLONG now = pa_rtclock_now();
    if (m_report) {
        const ULONGLONG waited = now - m_reportSentUs;
        if (waited > m_longestAnswerUs.load())
            m_longestAnswerUs.store(waited);
        if (pa_operation_get_state(m_report) == PA_OPERATION_RUNNING)
            return;
        pa_operation_unref(m_report);
        m_report = nullptr;
    }
    if (now - m_reportAskedUs < kReportAgeMs * 1000ull)
        return;
    m_reportAskedUs = now;
    m_reportSentUs = now;
    m_report = pa_stream_update_timing_info(m_stream, nullptr, nullptr);
}

ULONGLONG CPulsePlaybackStream::GetPendingBytes()
{
    if (!m_stream)
        return 0;
    RequestTimingReport();
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    double pending = 0;
    if (timing && !timing->write_index_corrupt && !timing->read_index_corrupt) {
        const double perMicrosecond = double(m_bytesPerSecond) / 1e6;
        pending = double(std::max<int64_t>(0, timing->write_index - timing->read_index)) +
                  double(timing->sink_usec) * perMicrosecond;
        if (!m_corked && timing->playing)
            pending -= double(pa_timeval_age(&timing->timestamp)) * perMicrosecond;
    } else {
        // No report since the stream started or was flushed: what the server holds of ours.
        const size_t writable = pa_stream_writable_size(m_stream);
        if (writable != size_t(-1) && writable < m_ringBytes)
            pending = double(m_ringBytes - writable);
    }
    if (pending <= 0)
        return 0;
    const ULONGLONG bytes = ULONGLONG(pending);
    return bytes - bytes % m_blockAlign;
}

void* CPulsePlaybackStream::BeginWrite(DWORD* bytes)
{
    if (!m_stream)
        return nullptr;
    size_t n = *bytes;
    void* region = nullptr;
    if (pa_stream_begin_write(m_stream, &region, &n) < 0 || !region)
        return nullptr;
    n -= n % m_blockAlign;
    *bytes = DWORD(std::min<size_t>(n, *bytes));
    if (*bytes == 0) {
        pa_stream_cancel_write(m_stream);
        return nullptr;
    }
    return region;
}

DWORD CPulsePlaybackStream::EndWrite(void* region, DWORD bytes)
{
    return pa_stream_write(m_stream, region, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0 ? 0 : bytes;
}

HRESULT CPulsePlaybackStream::Play()
{
    if (!m_stream)
        return E_FAIL;
    m_corked = false;
    const BOOL done = m_device->FinishOperation(pa_stream_cork(m_stream, 0, nullptr, nullptr));
    // A fresh report, so that the pending bytes follow the start at once.
    m_reportAskedUs = 0;
    RequestTimingReport();
    return done ? S_OK : E_FAIL;
}

HRESULT CPulsePlaybackStream::Stop()
{
    if (!m_stream)
        return E_FAIL;
    m_corked = true;
    const BOOL corked = m_device->FinishOperation(pa_stream_cork(m_stream, 1, nullptr, nullptr));
    const BOOL flushed = corked && m_device->FinishOperation(pa_stream_flush(m_stream, nullptr, nullptr));
    // The flush returns the whole target to the writable size once the server has answered.
    return corked && flushed ? S_OK : E_FAIL;
}
