#include "CWebcastEncoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "CWmaFileEncoder.h"

namespace {

constexpr int kIoBufferBytes = 1 << 16;

} // namespace

CWebcastEncoder::~CWebcastEncoder()
{
    Free();
}

void CWebcastEncoder::Free()
{
    if (m_format != nullptr) {
        m_format->pb = nullptr;
        avformat_free_context(m_format);
        m_format = nullptr;
        m_stream = nullptr;
    }
    if (m_io != nullptr) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    swr_free(&m_swr);
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

int CWebcastEncoder::WriteOutput(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<CWebcastEncoder*>(opaque);
    (self->m_headerDone ? self->m_pending : self->m_header).append(reinterpret_cast<const char*>(data), size_t(size));
    return size;
}

HRESULT CWebcastEncoder::Open(const WMA_PROFILE& profile, const WAVEFORMATEX& input)
{
    if (m_codec != nullptr)
        return E_UNEXPECTED;
    const bool pcm16 = input.wFormatTag == WAVE_FORMAT_PCM && input.wBitsPerSample == 16;
    const bool float32 = input.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && input.wBitsPerSample == 32;
    if ((!pcm16 && !float32) || input.nChannels < 1 || input.nChannels > 2 ||
        input.nBlockAlign != input.nChannels * input.wBitsPerSample / 8 || input.nSamplesPerSec == 0 ||
        input.nSamplesPerSec > 384000)
        return E_INVALIDARG;
    m_profile = profile;
    m_input = input;
    m_packetSize = CWmaFileEncoder::PacketSizeFor(profile);

    HRESULT hr = S_OK;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    m_codec = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (codec == nullptr || m_codec == nullptr || m_frame == nullptr || m_packet == nullptr) {
        hr = codec == nullptr ? E_FAIL : E_OUTOFMEMORY;
    } else {
        m_codec->sample_rate = int(profile.sampleRate);
        m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_codec->bit_rate = profile.bitRate;
        m_codec->time_base = AVRational{1, int(profile.sampleRate)};
        av_channel_layout_default(&m_codec->ch_layout, profile.channels);
        if (avcodec_open2(m_codec, codec, nullptr) < 0)
            hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        m_frame->nb_samples = m_codec->frame_size;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout) < 0 || av_frame_get_buffer(m_frame, 0) < 0)
            hr = E_OUTOFMEMORY;
        m_frame->nb_samples = 0;
    }
    if (SUCCEEDED(hr)) {
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, input.nChannels);
        const int rc = swr_alloc_set_opts2(&m_swr, &m_codec->ch_layout, AV_SAMPLE_FMT_FLTP, int(profile.sampleRate),
                                           &inLayout, pcm16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT,
                                           int(input.nSamplesPerSec), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (rc < 0 || swr_init(m_swr) < 0)
            hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // No seek callback: the muxer sees a stream it cannot go back in.
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        m_io = buffer != nullptr ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &WriteOutput, nullptr)
                                 : nullptr;
        if (m_io == nullptr) {
            av_free(buffer);
            hr = E_OUTOFMEMORY;
        } else {
            m_io->seekable = 0;
        }
    }
    if (SUCCEEDED(hr) && avformat_alloc_output_context2(&m_format, nullptr, "asf", nullptr) < 0)
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        m_format->pb = m_io;
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_stream = avformat_new_stream(m_format, nullptr);
        if (m_stream == nullptr || avcodec_parameters_from_context(m_stream->codecpar, m_codec) < 0)
            hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        m_stream->time_base = m_codec->time_base;
        av_opt_set_int(m_format->priv_data, "packet_size", m_packetSize, 0);
        if (avformat_write_header(m_format, nullptr) < 0)
            hr = E_FAIL;
        else
            avio_flush(m_io);
        m_headerDone = true;
    }
    if (FAILED(hr)) {
        Free();
        m_header.clear();
        m_headerDone = false;
    }
    return hr;
}

HRESULT CWebcastEncoder::EncodeFrame(std::vector<std::string>& packets)
{
    m_frame->pts = AV_NOPTS_VALUE;
    int rc = avcodec_send_frame(m_codec, m_frame);
    if (rc < 0)
        return E_FAIL;
    // The codec may still reference the frame's buffer; the next frame is filled in a fresh one.
    if (av_frame_make_writable(m_frame) < 0)
        return E_OUTOFMEMORY;
    m_frame->nb_samples = 0;
    while ((rc = avcodec_receive_packet(m_codec, m_packet)) >= 0) {
        const int64_t at = m_frames * m_codec->frame_size;
        m_packet->pts = m_packet->dts = av_rescale_q(at, m_codec->time_base, m_stream->time_base);
        m_packet->duration = av_rescale_q(m_codec->frame_size, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        ++m_frames;
        const int wrc = av_write_frame(m_format, m_packet);
        av_packet_unref(m_packet);
        if (wrc < 0)
            return E_FAIL;
    }
    if (rc != AVERROR(EAGAIN))
        return E_FAIL;
    avio_flush(m_io);
    TakePackets(packets);
    return S_OK;
}

void CWebcastEncoder::TakePackets(std::vector<std::string>& packets)
{
    size_t at = 0;
    while (m_pending.size() - at >= m_packetSize) {
        packets.emplace_back(m_pending, at, m_packetSize);
        at += m_packetSize;
    }
    m_pending.erase(0, at);
}

HRESULT CWebcastEncoder::Write(const BYTE* data, DWORD bytes, std::vector<std::string>& packets)
{
    if (m_codec == nullptr)
        return E_UNEXPECTED;
    const int frameSize = m_codec->frame_size;
    const int channels = m_profile.channels;
    const int inFrames = int(bytes / m_input.nBlockAlign);
    if (inFrames <= 0)
        return S_OK;
    const int room = swr_get_out_samples(m_swr, inFrames);
    if (room < 0)
        return E_FAIL;
    m_converted.resize(size_t(room) * size_t(channels));
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(m_converted.data()),
                       reinterpret_cast<uint8_t*>(m_converted.data() + room)};
    const uint8_t* in[1] = {data};
    const int got = swr_convert(m_swr, out, room, in, inFrames);
    if (got < 0)
        return E_FAIL;
    for (int at = 0; at < got;) {
        const int n = std::min(got - at, frameSize - m_frame->nb_samples);
        for (int c = 0; c < channels; ++c)
            std::memcpy(reinterpret_cast<float*>(m_frame->data[c]) + m_frame->nb_samples,
                        m_converted.data() + size_t(c) * size_t(room) + size_t(at), size_t(n) * sizeof(float));
        m_frame->nb_samples += n;
        at += n;
        if (m_frame->nb_samples == frameSize) {
            const HRESULT hr = EncodeFrame(packets);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}
