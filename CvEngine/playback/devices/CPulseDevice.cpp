/*
 * Runs a PulseAudio connection on the calling thread: the server's answers are seen only while the
 * main loop is iterated, by Iterate or inside a bounded wait. Connect builds loop and context,
 * waits for the context to settle and finds the sink's name by comparing hashes over ListSinks.
 * Streams are then made over the context, and WaitStreamReady and FinishOperation wait for their
 * results. Disconnect undoes all of it, also on Connect's failure paths.
 */
#include "CPulseDevice.h"

#include <pulse/pulseaudio.h>

namespace {

std::uint64_t Fnv1a(const std::string& text, std::uint64_t basis)
{
    std::uint64_t h = basis;
    // Bytes are taken unsigned, so that those above 0x7F in UTF-8 names are not sign-extended into
    // the upper bits of h.
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

void CollectSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* sinks = static_cast<std::vector<PULSE_SINK>*>(userdata);
    // The end of the list, or an error, arrives as a non-zero eol without an entry. The strings
    // are copied because info is valid only during the callback.
    if (eol == 0 && info && info->name)
        sinks->push_back({info->name, info->description ? info->description : info->name, PulseSinkId(info->name)});
}

} // namespace

GUID PulseSinkId(const std::string& sinkName)
{
    const std::uint64_t a = Fnv1a(sinkName, 0xCBF29CE484222325ull);
    const std::uint64_t b = Fnv1a(sinkName, a ^ 0x9E3779B97F4A7C15ull);
    GUID id{};
    // a = 0x1122334455667788 gives Data1 0x11223344, Data2 0x5566 and Data3 0x7788; b fills Data4
    // from its highest byte down. Changing the bases or this order would orphan ids already
    // stored.
    id.Data1 = DWORD(a >> 32);
    id.Data2 = WORD(a >> 16);
    id.Data3 = WORD(a);
    for (int i = 0; i < 8; ++i)
        id.Data4[i] = BYTE(b >> (56 - 8 * i));
    return id;
}

CPulseDevice::~CPulseDevice()
{
    Disconnect();
}

void CPulseDevice::Disconnect()
{
    // The context works through the loop's API, so it goes before the loop.
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_loop) {
        pa_mainloop_free(m_loop);
        m_loop = nullptr;
    }
    m_sinkName.clear();
}

void CPulseDevice::Iterate()
{
    // Bounded: events keep arriving while a stream plays.
    for (int i = 0; i < 16 && pa_mainloop_iterate(m_loop, 0, nullptr) > 0; ++i) {
    }
}

BOOL CPulseDevice::IsLost() const
{
    return m_context == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) ? TRUE : FALSE;
}

void CPulseDevice::IterateStep()
{
    // The timeout is in microseconds: 10 ms, the amount IterateUntil counts per step, so a 5000 ms
    // wait is at most 500 steps.
    if (pa_mainloop_prepare(m_loop, 10000) >= 0 && pa_mainloop_poll(m_loop) >= 0)
        pa_mainloop_dispatch(m_loop);
}

HRESULT CPulseDevice::Connect(const GUID& sinkId, const char* clientName)
{
    Disconnect();
    m_loop = pa_mainloop_new();
    if (!m_loop)
        return E_FAIL;
    m_context = pa_context_new(pa_mainloop_get_api(m_loop), clientName);
    if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Disconnect();
        return E_FAIL;
    }
    pa_context* context = m_context;
    const BOOL settled = IterateUntil(
        [context] {
            const pa_context_state_t s = pa_context_get_state(context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        kServerWaitMs);
    // A failed context also counts as settled, which ends the wait early; only READY means
    // connected.
    if (!settled || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        Disconnect();
        return E_FAIL;
    }
    if (sinkId == GUID_NULL)
        return S_OK;
    std::vector<PULSE_SINK> sinks;
    if (FAILED(ListSinks(&sinks))) {
        Disconnect();
        return E_FAIL;
    }
    for (const PULSE_SINK& sink : sinks) {
        if (sink.id == sinkId) {
            m_sinkName = sink.name;
            return S_OK;
        }
    }
    // An unknown id is a failure; there is no fall back to the default sink.
    Disconnect();
    return E_FAIL;
}

HRESULT CPulseDevice::ListSinks(std::vector<PULSE_SINK>* sinks)
{
    sinks->clear();
    if (!m_context)
        return E_FAIL;
    pa_operation* op = pa_context_get_sink_info_list(m_context, &CollectSink, sinks);
    if (!op)
        return E_FAIL;
    return FinishOperation(op) ? S_OK : E_FAIL;
}

BOOL CPulseDevice::FinishOperation(pa_operation* op)
{
    if (!op)
        return FALSE;
    const BOOL done = IterateUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kServerWaitMs);
    const bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    // A cancelled operation no longer calls its callback; otherwise CollectSink could still write
    // to the vector after ListSinks has returned.
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok ? TRUE : FALSE;
}

BOOL CPulseDevice::WaitStreamReady(pa_stream* stream)
{
    const BOOL settled = IterateUntil(
        [stream] {
            const pa_stream_state_t s = pa_stream_get_state(stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        kServerWaitMs);
    return settled && pa_stream_get_state(stream) == PA_STREAM_READY;
}

BOOL CPulseDevice::SampleSpecOf(const WAVEFORMATEX& format, pa_sample_spec* spec)
{
    *spec = pa_sample_spec{};
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32)
        spec->format = PA_SAMPLE_FLOAT32LE;
    else if (format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16)
        spec->format = PA_SAMPLE_S16LE;
    else
        return FALSE;
    spec->rate = format.nSamplesPerSec;
    spec->channels = BYTE(format.nChannels);
    return pa_sample_spec_valid(spec) ? TRUE : FALSE;
}

void CPulseDevice::FourChannelMap(pa_channel_map* map)
{
    pa_channel_map_init(map);
    map->channels = 4;
    map->map[0] = PA_CHANNEL_POSITION_FRONT_LEFT;
    map->map[1] = PA_CHANNEL_POSITION_FRONT_RIGHT;
    map->map[2] = PA_CHANNEL_POSITION_REAR_LEFT;
    map->map[3] = PA_CHANNEL_POSITION_REAR_RIGHT;
}

HRESULT PulseListSinks(std::vector<PULSE_SINK>* sinks)
{
    CPulseDevice device;
    // No abort flag is set here, so each wait can last the full kServerWaitMs. When Connect fails,
    // sinks keeps its former content.
    if (FAILED(device.Connect(GUID_NULL, "Corvantide device list")))
        return E_FAIL;
    return device.ListSinks(sinks);
}
