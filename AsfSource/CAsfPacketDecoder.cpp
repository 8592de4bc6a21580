/*
 * Turns one audio stream of an ASF file into 16-bit PCM blocks tagged by packet. Start rewinds the
 * byte stream, builds demuxer and decoder and may seek. Next then loops, asking the decoder for a
 * frame first and feeding it a packet only when it gives none, so the packet fields still describe
 * the packet behind each frame. Convert resamples the frame, and HashSource fingerprints the first
 * block of a packet. Attach must come before Start, and Start before Next. Stop ends a run but
 * keeps the file, which Close drops too.
 */
#include "CAsfPacketDecoder.h"

#include <algorithm>
#include <cstdarg>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

namespace {

// An ASF file names no other file; a demuxer that tries to open one is refused.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// Damage is reported by results, never printed by the libraries.
void QuietAvLog(void*, int, const char*, va_list) {}

// Receive errors in a row after which the decoder is taken to have ended.
constexpr int kMaxDecodeErrors = 64;

} // namespace

CAsfPacketDecoder::CAsfPacketDecoder() = default;

CAsfPacketDecoder::~CAsfPacketDecoder()
{
    Close();
}

HRESULT CAsfPacketDecoder::Attach(std::unique_ptr<CFile> file)
{
    Close();
    return m_input.Attach(std::move(file));
}

// Ends the run only: the file, the packet and frame objects, the resampler and the end set by
// SetEndPacket are kept for the next Start. It copes with a half-built run, so a Start that fails
// midway leaves its objects for the next Stop to free.
void CAsfPacketDecoder::Stop()
{
    avcodec_free_context(&m_pCodec);
    if (m_pFormat != nullptr)
        avformat_close_input(&m_pFormat); // the byte stream is ours (custom I/O): kept
    m_stream = -1;
    m_draining = false;
    m_ended = false;
    m_packetPos = -1;
    m_packetPts = 0;
    m_packetGaveBlock = false;
    m_sentPos = -1;
}

void CAsfPacketDecoder::SetEndPacket(INT64 pos)
{
    m_endSet = true;
    m_endPos = pos;
}

void CAsfPacketDecoder::Close()
{
    Stop();
    m_endSet = false;
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    swr_free(&m_pSwr);
    av_channel_layout_uninit(&m_swrLayout);
    m_swrFormat = -1;
    m_swrRate = 0;
    m_input.Detach();
}

HRESULT CAsfPacketDecoder::Start(int audioIndex, INT64 byteOffset)
{
    Stop();
    // This callback is process-wide: it silences the libraries for all their users in the program.
    av_log_set_callback(&QuietAvLog);
    if (m_input.GetContext() == nullptr || FAILED(m_input.Rewind()))
        return E_FAIL;
    if (m_pPacket == nullptr)
        m_pPacket = av_packet_alloc();
    if (m_pFrame == nullptr)
        m_pFrame = av_frame_alloc();
    if (m_pPacket == nullptr || m_pFrame == nullptr)
        return E_OUTOFMEMORY;

    m_pFormat = avformat_alloc_context();
    if (m_pFormat == nullptr)
        return E_OUTOFMEMORY;
    // The context must be set before the open, so that the demuxer reads through m_input; the flag
    // keeps libavformat from closing it.
    m_pFormat->pb = m_input.GetContext();
    m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_pFormat->io_open = &RefuseNestedOpen;
    const AVInputFormat* asf = av_find_input_format("asf");
    // On failure the context is freed and the pointer cleared.
    if (asf == nullptr || avformat_open_input(&m_pFormat, "", asf, nullptr) < 0)
        return E_FAIL;
    // The header's stream properties give the decoder all it needs (rate, channels, block
    // size, codec data): no probing decode, so a restart costs only the header.
    int seen = 0;
    // audioIndex counts audio streams only. With streams video, audio, audio and audioIndex 1, the
    // second audio stream matches and m_stream becomes 2. Streams marked as discarded need not be
    // delivered by the demuxer.
    for (unsigned i = 0; i < m_pFormat->nb_streams; ++i) {
        AVStream* stream = m_pFormat->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            stream->discard = AVDISCARD_ALL;
            continue;
        }
        if (seen++ == audioIndex)
            m_stream = int(i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    if (m_stream < 0)
        return E_FAIL;
    const AVCodecParameters* parameters = m_pFormat->streams[m_stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr || parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0)
        return E_FAIL;
    m_pCodec = avcodec_alloc_context3(codec);
    if (m_pCodec == nullptr)
        return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(m_pCodec, parameters) < 0)
        return E_FAIL;
    m_pCodec->pkt_timebase = m_pFormat->streams[m_stream]->time_base;
    // One thread: the output must not depend on how the work was split.
    m_pCodec->thread_count = 1;
    if (avcodec_open2(m_pCodec, codec, nullptr) < 0)
        return E_FAIL;
    // The first run fixes the output format, and later runs are converted to the same one. Six
    // channels give 2, mono stays 1.
    if (m_rate == 0) {
        m_rate = DWORD(parameters->sample_rate);
        m_channels = WORD(std::min(parameters->ch_layout.nb_channels, 2));
    }
    // The seek comes last because the header has to be read from the start of the file. Offset 0
    // is still a seek; only a negative value skips it.
    if (byteOffset >= 0 && av_seek_frame(m_pFormat, -1, byteOffset, AVSEEK_FLAG_BYTE) < 0)
        return E_FAIL;
    return S_OK;
}

// S_OK means block holds at least one frame, S_FALSE that this frame gives nothing and the caller
// should go on, and a failure code that decoding has to stop.
HRESULT CAsfPacketDecoder::Convert(const AVFrame* frame, ASF_DECODED_BLOCK* block)
{
    block->frames = 0;
    // A frame at another rate (damage) cannot join the stream's timeline: passed over.
    if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0 || DWORD(frame->sample_rate) != m_rate)
        return S_FALSE;
    AVChannelLayout layout{};
    // A frame may state only a channel count; the resampler needs a real layout, so the default
    // one for that count stands in.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
        return E_OUTOFMEMORY;
    // The resampler is rebuilt only when the input format, rate or layout changes. After a failed
    // rebuild m_pSwr is null, which forces another try on the next frame.
    if (m_pSwr == nullptr || frame->format != m_swrFormat || frame->sample_rate != m_swrRate ||
        av_channel_layout_compare(&layout, &m_swrLayout) != 0) {
        swr_free(&m_pSwr);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, m_channels);
        const int rc = swr_alloc_set_opts2(&m_pSwr, &outLayout, AV_SAMPLE_FMT_S16, int(m_rate), &layout,
                                           AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0 || swr_init(m_pSwr) < 0) {
            swr_free(&m_pSwr);
            av_channel_layout_uninit(&layout);
            return rc == AVERROR(ENOMEM) ? E_OUTOFMEMORY : S_FALSE;
        }
        av_channel_layout_uninit(&m_swrLayout);
        m_swrLayout = layout;
        // Ownership of a possible heap-allocated channel map has moved to m_swrLayout; without
        // this reset the uninit below would free it there as well.
        layout = AVChannelLayout{};
        m_swrFormat = frame->format;
        m_swrRate = frame->sample_rate;
    }
    av_channel_layout_uninit(&layout);
    // This is an upper bound, used to size the buffer before the conversion; the samples are cut
    // to the real count afterwards.
    const int capacity = swr_get_out_samples(m_pSwr, frame->nb_samples);
    if (capacity < 0)
        return E_FAIL;
    try {
        block->samples.resize(size_t(capacity) * m_channels);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    auto* out = reinterpret_cast<uint8_t*>(block->samples.data());
    // Same rate in and out: the converter keeps no samples back.
    const int converted = swr_convert(m_pSwr, &out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
    if (converted <= 0)
        return S_FALSE;
    block->samples.resize(size_t(converted) * m_channels);
    block->frames = converted;
    return S_OK;
}

void CAsfPacketDecoder::HashSource(const AVFrame* frame, ASF_DECODED_BLOCK* block)
{
    const auto format = AVSampleFormat(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Planar audio has one plane per channel, packed audio a single plane for all. For 1024 stereo
    // samples of 16 bits that is two planes of 2048 bytes, or one of 4096.
    const size_t planeBytes = size_t(frame->nb_samples) * size_t(av_get_bytes_per_sample(format)) *
                              size_t(planar ? 1 : channels);
    ULONGLONG hash = 0x9E3779B97F4A7C15ull;
    bool silent = true;
    for (int plane = 0; plane < (planar ? channels : 1); ++plane) {
        const uint8_t* data = frame->extended_data[plane];
        for (size_t i = 0; i < planeBytes; ++i) {
            silent = silent && data[i] == 0;
            // Each byte is mixed in before the multiplication, so the order of bytes and planes
            // counts as well as their values.
            hash = (hash ^ data[i]) * 0x100000001B3ull;
        }
    }
    block->sourceHash = hash;
    block->silent = silent;
}

HRESULT CAsfPacketDecoder::Next(ASF_DECODED_BLOCK* block)
{
    if (m_pCodec == nullptr || m_pFormat == nullptr)
        return E_FAIL;
    // Counted per call, so each delivered block starts the count afresh. 64 errors are tolerated
    // by reading on to the next packet, and the 65th ends the run.
    int errors = 0;
    while (!m_ended) {
        const int received = avcodec_receive_frame(m_pCodec, m_pFrame);
        if (received == 0) {
            // A frame that Convert passes over does not set m_packetGaveBlock, so the first usable
            // block of the packet still counts as its first. For later blocks sourceHash and
            // silent are left as the caller had them.
            const HRESULT hr = Convert(m_pFrame, block);
            if (hr == S_OK) {
                block->packetPos = m_packetPos;
                block->packetPts = m_packetPts;
                block->firstOfPacket = !m_packetGaveBlock;
                m_packetGaveBlock = true;
                if (block->firstOfPacket)
                    HashSource(m_pFrame, block);
            }
            av_frame_unref(m_pFrame);
            if (FAILED(hr))
                return hr;
            if (hr == S_FALSE)
                continue;
            return S_OK;
        }
        // EAGAIN normally asks for another packet. While draining there is none to send, so
        // anything but a frame ends the run.
        if (received == AVERROR_EOF || (received != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors) || m_draining) {
            m_ended = true;
            break;
        }
        const int read = av_read_frame(m_pFormat, m_pPacket);
        // The packet is looked at only after a successful read. Packets at m_endPos itself still
        // pass, as several media objects can share one data packet: with an end of 9000, those at
        // 9000 are decoded and the first one beyond stops the run.
        const bool beyondEnd = read >= 0 && m_endSet && m_pPacket->stream_index == m_stream && m_pPacket->pos > m_endPos;
        if (beyondEnd)
            av_packet_unref(m_pPacket);
        if (read < 0 || beyondEnd) {
            // The end of the data, or damage the demuxer cannot get past: the decoder gives
            // what it still holds, tagged as the tail.
            m_draining = true;
            // Only the block tag is cleared; m_sentPos keeps the last real packet for
            // GetLastPacketPos.
            m_packetPos = -1;
            m_packetPts = 0;
            m_packetGaveBlock = false;
            // A null packet puts the decoder into draining mode, after which it hands out its
            // delayed frames and then reports the end.
            avcodec_send_packet(m_pCodec, nullptr);
            continue;
        }
        if (m_pPacket->stream_index == m_stream) {
            // The tag is set before the packet is sent because the frames it yields are received
            // on later turns of the loop, or in later calls.
            m_packetPos = m_pPacket->pos;
            m_packetPts = m_pPacket->pts;
            m_packetGaveBlock = false;
            m_sentPos = m_packetPos;
            // A packet the decoder refuses is damage: passed over.
            (void)avcodec_send_packet(m_pCodec, m_pPacket);
        }
        av_packet_unref(m_pPacket);
    }
    // To the demuxer a failed read can look like the end of the data, so the input is asked which
    // it was. Once ended, further calls come straight here.
    return m_input.HasReadFailed() ? E_FAIL : S_FALSE;
}
