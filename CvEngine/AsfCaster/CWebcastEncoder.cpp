/*
 * Turns blocks of input PCM into equal-sized ASF packets held in memory. Open sets up resampler,
 * codec and muxer and captures the stream header; it must succeed before Write. Write resamples
 * into m_converted and fills m_frame piece by piece, and EncodeFrame sends each full frame through
 * codec and muxer. The muxer's bytes come back through WriteOutput into m_pending, from which
 * TakePackets cuts whole packets. Partial frames and partial packets wait in the object for the
 * next call.
 */
#include "CWebcastEncoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "CWmaFileEncoder.h"

CWebcastEncoder::~CWebcastEncoder()
{
    Free();
}

void CWebcastEncoder::Free()
{
    FreeEncoderMuxer();
    swr_free(&m_swr);
}

int CWebcastEncoder::WriteOutput(void* opaque, uint8_t* data, int size)
{
    // One callback serves both phases: bytes go to the header until m_headerDone is set and to the
    // packet queue afterwards.
    auto* self = static_cast<CWebcastEncoder*>(opaque);
    (self->m_headerDone ? self->m_pending : self->m_header).append(reinterpret_cast<const char*>(data), size_t(size));
    return size;
}

HRESULT CWebcastEncoder::Open(const WMA_PROFILE& profile, const WAVEFORMATEX& input)
{
    if (m_codec != nullptr)
        return E_UNEXPECTED;
    if (!IsEncoderInput(input) || input.nSamplesPerSec > 384000)
        return E_INVALIDARG;
    const bool pcm16 = input.wFormatTag == WAVE_FORMAT_PCM && input.wBitsPerSample == 16;
    m_profile = profile;
    m_input = input;
    m_packetSize = CWmaFileEncoder::PacketSizeFor(profile);

    HRESULT hr = OpenEncoder(profile);
    // The frame fills from empty: nb_samples counts what it holds.
    if (SUCCEEDED(hr))
        m_frame->nb_samples = 0;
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
    // No seek callback: the muxer sees a stream it cannot go back in.
    if (SUCCEEDED(hr))
        hr = OpenMuxer(this, &WriteOutput, nullptr, m_packetSize);
    if (SUCCEEDED(hr)) {
        if (avformat_write_header(m_format, nullptr) < 0)
            hr = E_FAIL;
        else
            avio_flush(m_io);
        // Set only after the flush. Otherwise header bytes still in the I/O buffer would land in
        // m_pending and shift every packet boundary.
        m_headerDone = true;
    }
    // Everything is undone, so Open can be tried again on the same object.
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
    bool muxFailed = false;
    rc = MuxReadyPackets(&muxFailed);
    // EAGAIN is the normal end: the codec has given all it has and wants another frame.
    if (muxFailed || rc != AVERROR(EAGAIN))
        return E_FAIL;
    avio_flush(m_io);
    TakePackets(packets);
    return S_OK;
}

void CWebcastEncoder::TakePackets(std::vector<std::string>& packets)
{
    size_t at = 0;
    // With a packet size of 1000 and 2500 bytes pending, two packets are taken and 500 bytes stay.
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
    // Bytes after the last whole frame are ignored: 10 bytes at 4 per frame count as 2 frames.
    const int inFrames = int(bytes / m_input.nBlockAlign);
    if (inFrames <= 0)
        return S_OK;
    // An upper bound that includes samples still buffered in the resampler; swr_convert may return
    // fewer.
    const int room = swr_get_out_samples(m_swr, inFrames);
    if (room < 0)
        return E_FAIL;
    m_converted.resize(size_t(room) * size_t(channels));
    // The planes lie one after the other, room samples each: with room 1000 the second channel
    // starts at index 1000. The copy below must use room, not got, as the stride.
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(m_converted.data()),
                       reinterpret_cast<uint8_t*>(m_converted.data() + room)};
    const uint8_t* in[1] = {data};
    const int got = swr_convert(m_swr, out, room, in, inFrames);
    if (got < 0)
        return E_FAIL;
    for (int at = 0; at < got;) {
        // If the frame size is 2048 and 2000 samples are held, 100 new ones split into 48 that
        // complete the frame and 52 that start the next.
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
