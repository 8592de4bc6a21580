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

// Sample frames decoded and dropped before a block, so that the output is settled there.
// Lossless codecs keep no state that reaches further than a frame. A fresh Vorbis decoder
// gives nothing for its first packet and for every later one what a decoder running from the
// start gives. Opus settles within the 80 ms its format asks for. Others get half a second, or
// the codec's own figure when larger.
INT64 PrerollOf(const AVCodecParameters* par, DWORD rate)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
    const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0
                          && (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
    if (lossless || par->codec_id == AV_CODEC_ID_VORBIS)
        return 0;
    if (par->codec_id == AV_CODEC_ID_OPUS)
        return std::max<INT64>(par->seek_preroll, INT64(rate) * 80 / 1000);
    return std::max<INT64>(par->seek_preroll, rate / 2);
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
    m_exactStamps = false;
    m_stamps.clear();
    m_stamps.shrink_to_fit();
    m_lengthFromContainer = false;
    m_startPts = 0;
    m_preroll = 0;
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

bool CAvDecoder::PositionOf(int64_t pts, INT64* position) const
{
    if (pts == AV_NOPTS_VALUE)
        return false;
    if (m_exactStamps) {
        // The time base is one sample (HasExactStamps).
        *position = pts - m_startPts;
        return true;
    }
    const auto it = std::lower_bound(m_stamps.begin(), m_stamps.end(), pts,
                                     [](const STAMP& stamp, int64_t value) { return stamp.pts < value; });
    if (it == m_stamps.end() || it->pts != pts)
        return false;
    *position = it->position;
    return true;
}

HRESULT CAvDecoder::Anchor(INT64* passed)
{
    INT64 previous = 0;
    bool placed = PositionOf(m_framePts, &previous);
    INT64 previousCount = m_frameCount;
    INT64 before = 0;
    for (int i = 0; i < kMaxAnchorFrames; ++i) {
        int64_t pts = AV_NOPTS_VALUE;
        const HRESULT hr = DecodeNext(&pts);
        if (hr != S_OK)
            return hr;
        before += previousCount;
        INT64 position = 0;
        const bool known = PositionOf(pts, &position);
        if (placed && known && previous + previousCount == position) {
            m_framePos = position;
            m_framePts = pts;
            m_ended = false;
            if (passed != nullptr)
                *passed = before;
            return S_OK;
        }
        placed = known;
        previous = position;
        previousCount = m_frameCount;
    }
    return S_FALSE;
}

HRESULT CAvDecoder::SeekNear(INT64 position)
{
    m_block = -1;
    m_ended = false;
    m_frameCount = 0;
    // The restart packet: the first stamped packet at or after the position. The decoder
    // starts afresh there, wherever the seek lands before it (a demuxer's landing can depend on
    // what it read before), so that a restart for the same position always decodes the same.
    int64_t target = m_startPts + position;
    int64_t step = kBlockSamples;
    if (!m_exactStamps) {
        // The latest stamped frame at or before the position (the first one when none is).
        auto it = std::upper_bound(m_stamps.begin(), m_stamps.end(), position,
                                   [](INT64 value, const STAMP& stamp) { return value < stamp.position; });
        if (it != m_stamps.begin())
            --it;
        if (it == m_stamps.end())
            return S_FALSE;
        target = it->pts;
        step = std::max<int64_t>(1, av_rescale_q(kBlockSamples, AVRational{1, int(m_rate)}, m_timeBase));
    }
    int64_t seekTo = target;
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt, seekTo -= step << attempt) {
        HRESULT hr = OpenCodec();
        if (FAILED(hr))
            return hr;
        if (av_seek_frame(m_pFormat, m_stream, seekTo, AVSEEK_FLAG_BACKWARD) < 0)
            return S_FALSE;
        m_draining = false;
        bool stamped = false;
        bool late = false;
        for (;;) {
            if (av_read_frame(m_pFormat, m_pPacket) < 0)
                return m_input.HasReadFailed() ? E_FAIL : S_FALSE;
            const int64_t pts = m_pPacket->pts;
            if (m_pPacket->stream_index == m_stream && pts != AV_NOPTS_VALUE) {
                late = !stamped && pts > target;
                stamped = true;
                if (late || pts >= target)
                    break;
            }
            av_packet_unref(m_pPacket);
        }
        if (late) {
            av_packet_unref(m_pPacket);
            continue; // landed after the restart packet: seek further back
        }
        // A packet the decoder refuses is damage: passed over, as in DecodeNext.
        (void)avcodec_send_packet(m_pCodec, m_pPacket);
        av_packet_unref(m_pPacket);
        int64_t pts = AV_NOPTS_VALUE;
        hr = DecodeNext(&pts);
        if (hr != S_OK)
            return hr;
        m_framePts = pts;
        return Anchor();
    }
    return S_FALSE;
}

HRESULT CAvDecoder::RestartBlock(INT64 block)
{
    if (block == 0)
        return RestartAtStart();
    m_block = -1;
    const INT64 blockStart = block * kBlockSamples;
    INT64 back = m_preroll + kAnchorMargin;
    for (int attempt = 0; m_seekable && attempt < kSeekAttempts && blockStart - back > 0; ++attempt, back = 2 * back + kBlockSamples) {
        const HRESULT hr = SeekNear(blockStart - back);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE)
            break;
        if (m_framePos <= blockStart - m_preroll) {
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
    // One decode from the start gives the length, and the position of every stamped frame:
    // the map that places seeks. Stamps that do not rise with the positions (chained links
    // start theirs again) or a format change leave the stream without seeks.
    m_exactStamps = false;
    m_seekable = true;
    m_stamps.clear();
    HRESULT hr = RestartAtStart();
    while (SUCCEEDED(hr)) {
        if (m_framePts != AV_NOPTS_VALUE && m_seekable) {
            if (!m_stamps.empty() && (m_framePts <= m_stamps.back().pts || m_framePos <= m_stamps.back().position)) {
                m_seekable = false;
            } else {
                try {
                    m_stamps.push_back({m_framePts, m_framePos});
                } catch (const std::bad_alloc&) {
                    m_seekable = false;
                }
            }
        }
        if (m_ended)
            break;
        hr = Advance();
    }
    if (FAILED(hr))
        return hr;
    if (m_formatChanged)
        m_seekable = false;
    if (!m_seekable) {
        m_stamps.clear();
        m_stamps.shrink_to_fit();
    }
    m_length = m_framePos + m_frameCount;
    return S_OK;
}

HRESULT CAvDecoder::FindStart()
{
    // The decoder is at the file's first frame (sample 0). Anchored on the stamps alone, the
    // frame it settles on lies as many samples after sample 0 as were decoded before it.
    m_startPts = 0;
    INT64 before = 0;
    const HRESULT hr = Anchor(&before);
    if (hr == S_OK)
        m_startPts = m_framePts - before;
    return hr;
}

HRESULT CAvDecoder::MeasureTail()
{
    const AVStream* stream = m_pFormat->streams[m_stream];
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return S_FALSE;
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : m_startPts;
    const INT64 claimed = start + stream->duration - m_startPts;
    const INT64 from = claimed - m_preroll - kAnchorMargin;
    // A short file is decoded whole anyway; chained Ogg links are not one timeline.
    if (from <= 0 || (std::strcmp(m_pFormat->iformat->name, "ogg") == 0 && IsMultiStreamOgg()))
        return S_FALSE;
    HRESULT hr = SeekNear(from);
    while (hr == S_OK && !m_ended) {
        hr = Advance();
        INT64 stamped = 0;
        if (SUCCEEDED(hr) && !m_ended && PositionOf(m_framePts, &stamped)
            && (stamped < m_framePos - kTailTolerance || stamped > m_framePos + kTailTolerance))
            hr = S_FALSE; // the stamps start again or jump: not one timeline
    }
    if (hr != S_OK)
        return hr;
    const INT64 end = m_framePos + m_frameCount;
    if (m_formatChanged || end < claimed - kTailTolerance || end > claimed + kTailTolerance)
        return S_FALSE;
    m_length = end;
    return S_OK;
}

bool CAvDecoder::HasExactStamps() const
{
    // Stamps count samples: the time base is one sample of the output rate.
    if (m_timeBase.num != 1 || m_timeBase.den != int(m_rate))
        return false;
    const char* name = m_pFormat->iformat->name;
    const AVCodecID codec = m_pFormat->streams[m_stream]->codecpar->codec_id;
    // FLAC frame headers number their samples, Ogg granule positions count them, MP4 sample
    // tables list every frame's duration; wave and AIFF place PCM by its bytes.
    if (std::strcmp(name, "flac") == 0 || std::strcmp(name, "ogg") == 0 || std::strncmp(name, "mov,", 4) == 0)
        return true;
    const bool pcm = codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT;
    return pcm && (std::strcmp(name, "wav") == 0 || std::strcmp(name, "aiff") == 0 || std::strcmp(name, "w64") == 0);
}

bool CAvDecoder::IsMultiStreamOgg()
{
    // An Ogg page: "OggS", version 0, flags, granule (8), serial (4), sequence (4), checksum
    // (4), segment count, segment sizes, body.
    constexpr UINT kHeader = 27;
    constexpr UINT kTailBytes = 65536 + 256;
    BYTE first[kHeader] = {};
    UINT got = 0;
    if (FAILED(m_input.ReadAt(0, first, kHeader, &got)) || got != kHeader || std::memcmp(first, "OggS", 4) != 0)
        return true;
    const ULONGLONG length = m_input.GetLength();
    const ULONGLONG from = length > kTailBytes ? length - kTailBytes : 0;
    std::vector<BYTE> tail;
    try {
        tail.resize(size_t(length - from));
    } catch (const std::bad_alloc&) {
        return true;
    }
    if (FAILED(m_input.ReadAt(from, tail.data(), UINT(tail.size()), &got)) || got != tail.size())
        return true;
    // The last page is the one that ends exactly at the end of the file.
    for (size_t at = tail.size() >= kHeader ? tail.size() - kHeader + 1 : 0; at-- > 0;) {
        if (std::memcmp(tail.data() + at, "OggS", 4) != 0 || tail[at + 4] != 0)
            continue;
        const size_t segments = tail[at + 26];
        if (at + kHeader + segments > tail.size())
            continue;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += tail[at + kHeader + i];
        if (at + kHeader + segments + body != tail.size())
            continue;
        return std::memcmp(tail.data() + at + 14, first + 14, 4) != 0;
    }
    return true; // no whole page at the end: a file cut short or with data after its pages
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
        m_framePts = firstPts;
        m_framePos = 0;
        const AVCodecParameters* par = m_pFormat->streams[m_stream]->codecpar;
        m_preroll = PrerollOf(par, m_rate);
        // Where the container can say the length exactly, it is taken (checked at the end);
        // else the whole stream is decoded.
        m_exactStamps = HasExactStamps();
        if (m_exactStamps)
            hr = FindStart();
        if (hr == S_OK && m_exactStamps)
            hr = MeasureTail();
        m_lengthFromContainer = hr == S_OK && m_exactStamps;
        if (SUCCEEDED(hr) && !m_lengthFromContainer)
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
