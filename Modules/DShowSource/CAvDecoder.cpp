#include "CAvDecoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace {

// Containers that name further files (playlists, concatenation lists) are opened by the
// demuxer through this hook: refused, so that a music file can only ever read itself.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// Receive errors in a row after which the decoder is taken to have ended.
constexpr int kMaxDecodeErrors = 64;

// FFmpeg's messages go to the engine's log, which keeps no entries from the libraries (as
// libmpg123 runs quiet): damaged files are reported by HRESULTs, never on stderr.
void AvLogToEngine(void*, int, const char*, va_list) {}

// Installed at every Open, so that no other code's setting lets FFmpeg print again.
void RouteAvLog()
{
    av_log_set_callback(&AvLogToEngine);
}

} // namespace

CAvDecoder::CAvDecoder() = default;

CAvDecoder::~CAvDecoder()
{
    Close();
}

void CAvDecoder::Close()
{
    m_open = false;
    CloseCodec();
    CloseDemuxer();
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pDecoded);
    swr_free(&m_pSwr);
    av_channel_layout_uninit(&m_swrLayout);
    m_swrFormat = -1;
    m_swrRate = 0;
    m_input.Detach();
    m_rate = 0;
    m_channels = 0;
    m_length = 0;
    m_bitrate = 0;
    m_frame.clear();
    m_frameCount = 0;
    m_framePos = 0;
    m_ended = false;
    m_block = -1;
    m_framePts = AV_NOPTS_VALUE;
    m_formatChanged = false;
    m_seekable = true;
}

HRESULT CAvDecoder::OpenDemuxer()
{
    CloseDemuxer();
    if (FAILED(m_input.Rewind()))
        return E_FAIL;
    m_pFormat = avformat_alloc_context();
    if (m_pFormat == nullptr)
        return E_OUTOFMEMORY;
    m_pFormat->pb = m_input.GetContext();
    m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_pFormat->io_open = &RefuseNestedOpen;
    // On failure the context is freed and the pointer cleared.
    if (avformat_open_input(&m_pFormat, m_nameHint.c_str(), nullptr, nullptr) < 0)
        return E_FAIL;
    if (avformat_find_stream_info(m_pFormat, nullptr) < 0)
        return E_FAIL;
    m_stream = av_find_best_stream(m_pFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &m_pCodecInfo, 0);
    if (m_stream < 0 || m_pCodecInfo == nullptr)
        return E_FAIL;
    for (unsigned i = 0; i < m_pFormat->nb_streams; ++i) {
        if (int(i) != m_stream)
            m_pFormat->streams[i]->discard = AVDISCARD_ALL;
    }
    m_timeBase = m_pFormat->streams[m_stream]->time_base;
    if (m_timeBase.num <= 0 || m_timeBase.den <= 0)
        return E_FAIL;
    m_draining = false;
    return S_OK;
}

void CAvDecoder::CloseDemuxer()
{
    if (m_pFormat != nullptr)
        avformat_close_input(&m_pFormat); // the byte stream is ours (custom I/O): kept
    m_stream = -1;
}

HRESULT CAvDecoder::OpenCodec()
{
    CloseCodec();
    m_pCodec = avcodec_alloc_context3(m_pCodecInfo);
    if (m_pCodec == nullptr)
        return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(m_pCodec, m_pFormat->streams[m_stream]->codecpar) < 0)
        return E_FAIL;
    m_pCodec->pkt_timebase = m_timeBase;
    // One thread: the output must not depend on how work was split.
    m_pCodec->thread_count = 1;
    if (avcodec_open2(m_pCodec, m_pCodecInfo, nullptr) < 0)
        return E_FAIL;
    return S_OK;
}

void CAvDecoder::CloseCodec()
{
    avcodec_free_context(&m_pCodec);
}

HRESULT CAvDecoder::Convert(const AVFrame* frame)
{
    AVChannelLayout layout{};
    if (frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0 || frame->sample_rate > kMaxSampleRate)
        return S_FALSE;
    if (m_rate == 0) {
        m_rate = DWORD(frame->sample_rate);
        m_channels = WORD(std::min(frame->ch_layout.nb_channels, 2));
    }
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
        return E_OUTOFMEMORY;

    if (m_pSwr == nullptr || frame->format != m_swrFormat || frame->sample_rate != m_swrRate
        || av_channel_layout_compare(&layout, &m_swrLayout) != 0) {
        swr_free(&m_pSwr);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, m_channels);
        const int rc = swr_alloc_set_opts2(&m_pSwr, &outLayout, AV_SAMPLE_FMT_FLT, int(m_rate), &layout,
                                           AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0 || swr_init(m_pSwr) < 0) {
            // A format the converter does not take: the frame is passed over.
            swr_free(&m_pSwr);
            av_channel_layout_uninit(&layout);
            return rc == AVERROR(ENOMEM) ? E_OUTOFMEMORY : S_FALSE;
        }
        if (m_swrFormat >= 0 && (frame->sample_rate != m_swrRate || av_channel_layout_compare(&layout, &m_swrLayout) != 0))
            m_formatChanged = true; // a chained link in another format, converted to the first one's
        av_channel_layout_uninit(&m_swrLayout);
        m_swrLayout = layout;
        layout = AVChannelLayout{};
        m_swrFormat = frame->format;
        m_swrRate = frame->sample_rate;
    }
    av_channel_layout_uninit(&layout);

    const int capacity = swr_get_out_samples(m_pSwr, frame->nb_samples);
    if (capacity < 0)
        return E_FAIL;
    try {
        m_frame.resize(size_t(capacity) * m_channels);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    auto* out = reinterpret_cast<uint8_t*>(m_frame.data());
    const int converted = swr_convert(m_pSwr, &out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0)
        return S_FALSE;
    m_frameCount = converted;
    return S_OK;
}

HRESULT CAvDecoder::DecodeNext(int64_t* pts)
{
    *pts = AV_NOPTS_VALUE;
    m_frameCount = 0;
    int errors = 0;
    for (;;) {
        const int received = avcodec_receive_frame(m_pCodec, m_pDecoded);
        if (received == 0) {
            const int64_t stamp = m_pDecoded->pts != AV_NOPTS_VALUE ? m_pDecoded->pts : m_pDecoded->best_effort_timestamp;
            const HRESULT hr = Convert(m_pDecoded);
            av_frame_unref(m_pDecoded);
            if (FAILED(hr))
                return hr;
            if (m_frameCount > 0) {
                *pts = stamp;
                return S_OK;
            }
            continue; // a frame without samples (a decoder priming itself)
        }
        if (received == AVERROR_EOF)
            return m_input.HasReadFailed() ? E_FAIL : S_FALSE;
        if (received != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors)
            return m_input.HasReadFailed() ? E_FAIL : S_FALSE;

        if (m_draining)
            return m_input.HasReadFailed() ? E_FAIL : S_FALSE;
        const int read = av_read_frame(m_pFormat, m_pPacket);
        if (read < 0) {
            // The end of the data, or damage the demuxer cannot get past: empty the decoder.
            m_draining = true;
            avcodec_send_packet(m_pCodec, nullptr);
            continue;
        }
        if (m_pPacket->stream_index == m_stream) {
            // A packet the decoder refuses is damage: passed over.
            (void)avcodec_send_packet(m_pCodec, m_pPacket);
        }
        av_packet_unref(m_pPacket);
    }
}

HRESULT CAvDecoder::RestartAtStart()
{
    m_block = -1;
    m_ended = false;
    m_frameCount = 0;
    HRESULT hr = OpenDemuxer();
    if (SUCCEEDED(hr))
        hr = OpenCodec();
    if (FAILED(hr))
        return hr;
    int64_t pts = AV_NOPTS_VALUE;
    hr = DecodeNext(&pts);
    if (FAILED(hr))
        return hr;
    m_framePos = 0;
    m_framePts = pts;
    m_ended = hr == S_FALSE;
    m_block = 0;
    return S_OK;
}

HRESULT CAvDecoder::RestartBlock(INT64 block)
{
    if (block == 0)
        return RestartAtStart();
    m_block = -1;
    const INT64 blockStart = block * kBlockSamples;
    const AVRational sampleBase = {1, int(m_rate)};
    INT64 back = m_preroll;
    for (int attempt = 0; m_seekable && attempt < kSeekAttempts && blockStart - back > 0; ++attempt, back = 2 * back + kBlockSamples) {
        const int64_t target = m_startPts + av_rescale_q(blockStart - back, sampleBase, m_timeBase);
        m_ended = false;
        m_frameCount = 0;
        HRESULT hr = OpenCodec();
        if (FAILED(hr))
            return hr;
        if (av_seek_frame(m_pFormat, m_stream, target, AVSEEK_FLAG_BACKWARD) < 0)
            break;
        m_draining = false;
        int64_t pts = AV_NOPTS_VALUE;
        hr = DecodeNext(&pts);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE || pts == AV_NOPTS_VALUE)
            break;
        const INT64 position = av_rescale_q(pts - m_startPts, m_timeBase, sampleBase);
        if (position <= blockStart - m_preroll) {
            m_framePos = position;
            m_block = block;
            return S_OK;
        }
    }
    // No usable seek: the block is decoded on from the file's start.
    HRESULT hr = RestartAtStart();
    while (SUCCEEDED(hr) && !m_ended && m_framePos + m_frameCount <= blockStart)
        hr = Advance();
    if (FAILED(hr))
        return hr;
    m_block = block;
    return S_OK;
}

HRESULT CAvDecoder::Advance()
{
    const INT64 next = m_framePos + m_frameCount;
    int64_t pts = AV_NOPTS_VALUE;
    const HRESULT hr = DecodeNext(&pts);
    if (FAILED(hr))
        return hr;
    m_framePos = next;
    m_framePts = pts;
    m_ended = hr == S_FALSE;
    return S_OK;
}

HRESULT CAvDecoder::MeasureLength()
{
    // A container's duration, a stream header's sample count or the last page's granule only
    // claim a length: a file cut short holds less, chained links more. The length is what one
    // decode from the start gives, and that decode also tells whether timestamps can place a
    // seek (one format and one timeline throughout).
    m_seekable = true;
    const AVRational sampleBase = {1, int(m_rate)};
    const INT64 tolerance = m_rate / 1000 + 1;
    HRESULT hr = RestartAtStart();
    while (SUCCEEDED(hr)) {
        if (m_framePts != AV_NOPTS_VALUE) {
            const INT64 stamped = av_rescale_q(m_framePts - m_startPts, m_timeBase, sampleBase);
            if (stamped < m_framePos - tolerance || stamped > m_framePos + tolerance)
                m_seekable = false;
        }
        if (m_ended)
            break;
        hr = Advance();
    }
    if (FAILED(hr))
        return hr;
    if (m_formatChanged)
        m_seekable = false;
    m_length = m_framePos + m_frameCount;
    return S_OK;
}

HRESULT CAvDecoder::Open(std::unique_ptr<CFile> file, const char* nameHint)
{
    Close();
    RouteAvLog();
    m_nameHint = nameHint != nullptr ? nameHint : "";
    HRESULT hr = m_input.Attach(std::move(file));
    if (SUCCEEDED(hr)) {
        m_pPacket = av_packet_alloc();
        m_pDecoded = av_frame_alloc();
        if (m_pPacket == nullptr || m_pDecoded == nullptr)
            hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr))
        hr = OpenDemuxer();
    if (SUCCEEDED(hr))
        hr = OpenCodec();
    // The first frame tells where the stream starts, and its rate and channels become the
    // output format (Convert): a container may give only a core codec's figures.
    int64_t firstPts = AV_NOPTS_VALUE;
    if (SUCCEEDED(hr)) {
        hr = DecodeNext(&firstPts);
        if (hr == S_FALSE)
            hr = E_FAIL; // no samples at all
    }
    if (SUCCEEDED(hr)) {
        m_startPts = firstPts != AV_NOPTS_VALUE ? firstPts : 0;
        const AVCodecParameters* par = m_pFormat->streams[m_stream]->codecpar;
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
        const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0
                              && (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
        m_preroll = lossless ? 0 : std::max<INT64>(par->seek_preroll, m_rate / 2);
        hr = MeasureLength();
    }
    if (SUCCEEDED(hr))
        hr = RestartAtStart();
    if (SUCCEEDED(hr) && m_length <= 0)
        hr = E_FAIL;
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    int64_t bits = m_pFormat->bit_rate > 0 ? m_pFormat->bit_rate : m_pFormat->streams[m_stream]->codecpar->bit_rate;
    if (bits <= 0)
        bits = int64_t(double(m_input.GetLength()) * 8.0 * m_rate / double(m_length) + 0.5);
    m_bitrate = DWORD(std::clamp<int64_t>(bits, 0, 0xFFFFFFFF));
    m_open = true;
    return S_OK;
}

HRESULT CAvDecoder::ReadFrames(INT64 first, INT64 count, BYTE* out)
{
    if (!m_open)
        return E_FAIL;
    if (first < 0 || count < 0 || first > m_length || count > m_length - first)
        return E_INVALIDARG;
    const size_t frameBytes = size_t(m_channels) * sizeof(float);
    INT64 done = 0;
    bool restarted = false;
    while (done < count) {
        const INT64 position = first + done;
        const INT64 block = position / kBlockSamples;
        const INT64 blockEnd = (block + 1) * kBlockSamples;
        // The decoder only moves forward: an earlier position in the block needs a restart
        // (after which a stream that starts late may still begin after the position).
        if (!m_seekable && m_block >= 0 && block > m_block && position >= m_framePos) {
            // Without seeks a block is decoded on from the file's start: going on from an
            // earlier block is that very decode.
            m_block = block;
        } else if (block != m_block || (position < m_framePos && !restarted)) {
            const HRESULT hr = RestartBlock(block);
            if (FAILED(hr)) {
                m_block = -1;
                return hr;
            }
            restarted = true;
        }
        while (!m_ended && position >= m_framePos + m_frameCount) {
            const HRESULT hr = Advance();
            if (FAILED(hr)) {
                m_block = -1;
                return hr;
            }
        }
        const INT64 limit = std::min(first + count, blockEnd);
        BYTE* dest = out + size_t(done) * frameBytes;
        INT64 take = 0;
        if (position < m_framePos) {
            // Before the block's first frame (a stream that starts late): silence.
            take = std::min(limit, m_framePos) - position;
            std::memset(dest, 0, size_t(take) * frameBytes);
        } else if (position >= m_framePos + m_frameCount) {
            // The stream ended before its length: silence to the end of the block.
            take = limit - position;
            std::memset(dest, 0, size_t(take) * frameBytes);
        } else {
            take = std::min(limit, m_framePos + m_frameCount) - position;
            std::memcpy(dest, m_frame.data() + size_t(position - m_framePos) * m_channels, size_t(take) * frameBytes);
        }
        done += take;
    }
    return S_OK;
}
