/*
 * Carries filled float frames through the WMA 2 encoder into an ASF muxer that writes through the
 * owner's callbacks. OpenEncoder has to run before OpenMuxer, which copies the stream's parameters
 * and time base from the open codec. The owner then writes the header, sends m_frame to the codec
 * and calls MuxReadyPackets to drain it. A failed open leaves its partial objects in the members
 * until FreeEncoderMuxer releases them.
 */
#include "CWmaEncoderMuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

bool CWmaEncoderMuxer::IsEncoderInput(const WAVEFORMATEX& input)
{
    const bool pcm16 = input.wFormatTag == WAVE_FORMAT_PCM && input.wBitsPerSample == 16;
    const bool float32 = input.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && input.wBitsPerSample == 32;
    // The block size must be exactly the packed one, such as 2 * 16 / 8 = 4 for 16-bit stereo,
    // because samples are found by offset alone.
    return (pcm16 || float32) && input.nChannels >= 1 && input.nChannels <= 2 &&
           input.nBlockAlign == input.nChannels * input.wBitsPerSample / 8 && input.nSamplesPerSec != 0;
}

CWmaEncoderMuxer::~CWmaEncoderMuxer()
{
    FreeEncoderMuxer();
}

HRESULT CWmaEncoderMuxer::OpenEncoder(const WMA_PROFILE& profile, const std::function<bool()>& failOpen)
{
    m_muxedFrames = 0;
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
        const int rc = failOpen && failOpen() ? AVERROR(EINVAL) : avcodec_open2(m_codec, codec, nullptr);
        if (rc < 0)
            hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // The codec sets frame_size while opening, so the frame's buffers cannot be allocated
        // earlier.
        m_frame->nb_samples = m_codec->frame_size;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout) < 0 || av_frame_get_buffer(m_frame, 0) < 0)
            hr = E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT CWmaEncoderMuxer::OpenMuxer(void* opaque, WriteOutputFn write, SeekOutputFn seek, DWORD packetSize)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    m_io = buffer != nullptr ? avio_alloc_context(buffer, kIoBufferBytes, 1, opaque, nullptr, write, seek) : nullptr;
    if (m_io == nullptr) {
        // Without a context nobody owns the buffer yet, so it is freed here; av_free accepts NULL.
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    if (seek == nullptr)
        m_io->seekable = 0;
    if (avformat_alloc_output_context2(&m_format, nullptr, "asf", nullptr) < 0)
        return E_FAIL;
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_stream = avformat_new_stream(m_format, nullptr);
    if (m_stream == nullptr || avcodec_parameters_from_context(m_stream->codecpar, m_codec) < 0)
        return E_OUTOFMEMORY;
    m_stream->time_base = m_codec->time_base;
    av_opt_set_int(m_format->priv_data, "packet_size", packetSize, 0);
    return S_OK;
}

int CWmaEncoderMuxer::MuxReadyPackets(bool* muxFailed)
{
    *muxFailed = false;
    int rc = 0;
    while ((rc = avcodec_receive_packet(m_codec, m_packet)) >= 0) {
        // One codec frame per packet: its own timestamp, whatever the encoder's start-up shift.
        const int64_t at = m_muxedFrames * m_codec->frame_size;
        // The time is counted from the start and rescaled because writing the header may change
        // the stream's time base. With 2048-sample frames at 44100 Hz and a millisecond base,
        // packets get 0, 46, 93: rounding never accumulates as adding 46 each time would.
        m_packet->pts = m_packet->dts = av_rescale_q(at, m_codec->time_base, m_stream->time_base);
        m_packet->duration = av_rescale_q(m_codec->frame_size, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        ++m_muxedFrames;
        const int wrc = av_write_frame(m_format, m_packet);
        // av_write_frame leaves the packet with the caller, so it is released on success and
        // failure alike.
        av_packet_unref(m_packet);
        if (wrc < 0) {
            *muxFailed = true;
            return wrc;
        }
    }
    return rc;
}

// The muxer goes first, with pb detached, and takes m_stream with it. The I/O buffer is freed
// through m_io because libavformat may have replaced the one allocated in OpenMuxer. Pointers end
// up NULL, so a second call does nothing.
void CWmaEncoderMuxer::FreeEncoderMuxer()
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
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}
