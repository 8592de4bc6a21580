#include "CMp3Decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

bool IsMpeg1(DWORD header)
{
    return ((header >> 19) & 3u) == 3u;
}

DWORD HeaderOf(const std::vector<BYTE>& frame)
{
    return DWORD(frame[0]) << 24 | DWORD(frame[1]) << 16 | DWORD(frame[2]) << 8 | DWORD(frame[3]);
}

// Where a layer-3 frame's side info begins: after the header and the CRC when present.
size_t SideInfoStart(DWORD header)
{
    return 4 + ((header & 0x10000u) == 0 ? 2 : 0);
}

// Where its main data begins: after the side info.
size_t SideInfoEnd(DWORD header)
{
    const bool mono = ((header >> 6) & 3u) == 3u;
    return SideInfoStart(header) + (IsMpeg1(header) ? (mono ? 17 : 32) : (mono ? 9 : 17));
}

} // namespace

CMp3Decoder::CMp3Decoder() = default;

CMp3Decoder::~CMp3Decoder() = default;

void CMp3Decoder::Close()
{
    m_open = false;
    m_input.Detach();
    m_index.Reset();
    m_info = MP3_STREAM_INFO{};
    m_mpegFrames = 0;
    m_begin = 0;
    m_length = 0;
    m_bitrate = 0;
    m_pcm.clear();
    m_anchor = -1;
    m_pcmFrame = -1;
    m_block = -1;
    m_nextFeed = -1;
}

HRESULT CMp3Decoder::Open(std::unique_ptr<CFile> file)
{
    Close();
    CMp3FrameScanner scanner;
    HRESULT hr = m_input.Attach(std::move(file));
    if (SUCCEEDED(hr))
        hr = scanner.Open(&m_input, &m_info, &m_index);
    // The length is the count of the frames that decode, from a scan of the whole file: an
    // info tag's frame count is a claim that a damaged or edited tag gets wrong, and damage
    // inside a file whose size still fits the tag loses frames that no cheap check can see.
    if (SUCCEEDED(hr))
        hr = scanner.ScanTo(std::numeric_limits<INT64>::max(), &m_index);
    // A later part in another format (files joined at another sample rate): the file is
    // reported as damaged rather than read as its first part alone.
    if (SUCCEEDED(hr) && scanner.FormatChanged())
        hr = E_FAIL;
    const bool gapless = m_info.encoderDelay >= 0 && m_info.encoderPadding >= 0;
    // Free-format frames (no bit rate in the header) are as long as the distance to the next
    // like header, so repeated bytes in other data make a run of them: such a stream is only
    // believed when its frames go on to the end of the file.
    const bool freeFormat = ((m_info.firstHeader >> 12) & 0xFu) == 0;
    if (SUCCEEDED(hr) && freeFormat) {
        const MP3_FRAME_ENTRY& last = m_index.Get(m_index.GetCount() - 1);
        if (!scanner.EndsTheFile(last.offset + last.size, m_info.firstHeader))
            hr = E_FAIL;
    }
    // Every frame is indexed: the parser is not needed again.
    scanner.Close();
    if (SUCCEEDED(hr))
        hr = m_decoder.Init(m_info.sampleRate, m_info.channels);
    if (SUCCEEDED(hr)) {
        try {
            m_pcm.assign(size_t(m_info.samplesPerFrame) * m_info.channels, 0.0f);
            m_frameBytes.reserve(CMp3FrameIndex::kMaxFrameBytes);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) {
        Close();
        return hr;
    }

    const INT64 spf = m_info.samplesPerFrame;
    m_mpegFrames = m_index.GetCount();
    const INT64 total = m_mpegFrames * spf;
    INT64 end = total;
    m_begin = 0;
    if (gapless) {
        m_begin = m_info.encoderDelay + kDecoderDelay;
        // The padding lies at the end of the stream the tag describes: it is cut only when the
        // file holds exactly that stream (a file cut short has lost it; in joined files it
        // lies inside, where it stays).
        if (m_mpegFrames == m_info.announcedFrames)
            end = std::min(total, total - m_info.encoderPadding + kDecoderDelay);
    }
    m_length = end - m_begin;
    if (m_length <= 0) {
        Close();
        return E_FAIL;
    }
    const double seconds = double(m_length) / double(m_info.sampleRate);
    const double bits = double(m_input.GetLength() - m_info.firstOffset) * 8.0 / seconds;
    m_bitrate = bits >= 4294967295.0 ? 0xFFFFFFFFu : DWORD(bits + 0.5);
    m_open = true;
    return S_OK;
}

CMp3FrameIndex::KEY CMp3Decoder::GetKey() const
{
    return {m_input.GetLength(), m_info.firstOffset, m_info.firstHeader};
}

HRESULT CMp3Decoder::GetSeekTable(std::vector<BYTE>* blob)
{
    if (!m_open)
        return E_FAIL;
    return m_index.Save(GetKey(), blob);
}

HRESULT CMp3Decoder::SetSeekTable(const BYTE* data, size_t size)
{
    if (!m_open)
        return E_FAIL;
    CMp3FrameIndex check;
    const HRESULT hr = check.Load(data, size, GetKey());
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT CMp3Decoder::ReadFrameBytes(INT64 i, bool* isFrame)
{
    *isFrame = false;
    const MP3_FRAME_ENTRY& entry = m_index.Get(i);
    m_frameBytes.resize(entry.size);
    size_t got = 0;
    const HRESULT hr = m_input.ReadAt(entry.offset, m_frameBytes.data(), entry.size, &got);
    if (FAILED(hr))
        return hr;
    m_frameBytes.resize(got);
    // Sync, version, layer and sample rate as in the first frame.
    *isFrame = got >= 4 && (HeaderOf(m_frameBytes) & 0xFFFE0C00u) == (m_info.firstHeader & 0xFFFE0C00u);
    return S_OK;
}

bool CMp3Decoder::IsRestartFrame(INT64 i)
{
    if (m_info.layer != 3)
        return true;
    bool isFrame = false;
    if (FAILED(ReadFrameBytes(i, &isFrame)) || !isFrame)
        return false;
    const DWORD header = HeaderOf(m_frameBytes);
    const size_t at = SideInfoStart(header);
    if (m_frameBytes.size() < at + 2)
        return false;
    // main_data_begin: how many bytes of earlier frames' main data this frame's data starts
    // with (9 bits in MPEG 1, 8 in MPEG 2 and 2.5).
    const BYTE* p = m_frameBytes.data() + at;
    const size_t reservoir = IsMpeg1(header) ? (size_t(p[0]) << 1 | p[1] >> 7) : p[0];
    if (reservoir == 0)
        return true;
    if (i == 0 || FAILED(ReadFrameBytes(i - 1, &isFrame)) || !isFrame)
        return false;
    const size_t previousMainData = m_frameBytes.size() - std::min(m_frameBytes.size(), SideInfoEnd(HeaderOf(m_frameBytes)));
    return reservoir <= previousMainData;
}

INT64 CMp3Decoder::GetAnchor()
{
    if (m_anchor >= 0)
        return m_anchor;
    m_anchor = 0;
    for (INT64 i = 0; i < kMaxRestartSearch && i < m_index.GetCount(); ++i) {
        if (IsRestartFrame(i)) {
            m_anchor = i;
            break;
        }
    }
    return m_anchor;
}

HRESULT CMp3Decoder::FeedFrame(INT64 i, bool decode, bool keep)
{
    bool isFrame = false;
    HRESULT hr = ReadFrameBytes(i, &isFrame);
    if (FAILED(hr))
        return hr;
    if (!isFrame)
        return E_FAIL; // not where the scan found it: the file changed under the reader
    if (!decode) {
        // A frame the parser refuses leaves the reservoir short; what follows is decoded the
        // same way on every path, so the result stays the same.
        (void)m_decoder.Skip(m_frameBytes.data(), m_frameBytes.size());
        return S_OK;
    }
    const float* pcm = nullptr;
    size_t frames = 0;
    hr = m_decoder.Decode(m_frameBytes.data(), m_frameBytes.size(), &pcm, &frames);
    if (FAILED(hr)) {
        // A frame the decoder rejects is silence, and the decoder starts afresh after it:
        // every path through this frame does the same.
        frames = 0;
        hr = m_decoder.Reset();
        if (FAILED(hr))
            return hr;
    }
    if (keep) {
        const size_t have = std::min(m_pcm.size(), frames * m_info.channels);
        if (have > 0)
            std::memcpy(m_pcm.data(), pcm, have * sizeof(float));
        std::fill(m_pcm.begin() + ptrdiff_t(have), m_pcm.end(), 0.0f);
    }
    return S_OK;
}

HRESULT CMp3Decoder::RestartBlock(INT64 block)
{
    m_block = -1;
    m_nextFeed = -1;
    m_pcmFrame = -1;
    HRESULT hr = m_decoder.Reset();
    if (FAILED(hr))
        return hr;
    const INT64 anchor = GetAnchor();
    const INT64 start = anchor + block * kBlockFrames;
    if (block == 0) {
        // The stream's own start: the anchor decoded once, as a decoder that starts there.
        if (anchor > 0)
            hr = FeedFrame(anchor - 1, false, false);
    } else {
        INT64 restart = start - 2;
        const INT64 lowest = std::max(anchor, start - 2 - kMaxRestartSearch);
        while (restart > lowest && !IsRestartFrame(restart))
            --restart;
        if (!IsRestartFrame(restart))
            restart = anchor;
        for (int pass = 0; pass < 2 && SUCCEEDED(hr); ++pass) {
            if (restart > 0)
                hr = FeedFrame(restart - 1, false, false);
            if (SUCCEEDED(hr))
                hr = FeedFrame(restart, true, false);
        }
        for (INT64 i = restart + 1; i < start && SUCCEEDED(hr); ++i)
            hr = FeedFrame(i, true, false);
    }
    if (FAILED(hr))
        return hr;
    m_block = block;
    m_nextFeed = start;
    return S_OK;
}

HRESULT CMp3Decoder::DecodeMpegFrame(INT64 j)
{
    if (j == m_pcmFrame)
        return S_OK;
    if (j >= m_index.GetCount() || j < GetAnchor()) {
        std::fill(m_pcm.begin(), m_pcm.end(), 0.0f);
        m_pcmFrame = j;
        return S_FALSE;
    }
    const INT64 block = (j - GetAnchor()) / kBlockFrames;
    if (block != m_block || m_nextFeed < 0 || m_nextFeed > j) {
        const HRESULT hr = RestartBlock(block);
        if (FAILED(hr))
            return hr;
    }
    for (INT64 i = m_nextFeed; i <= j; ++i) {
        m_nextFeed = -1;
        const HRESULT hr = FeedFrame(i, true, i == j);
        if (FAILED(hr))
            return hr;
        m_nextFeed = i + 1;
    }
    m_pcmFrame = j;
    return S_OK;
}

HRESULT CMp3Decoder::ReadFrames(INT64 first, INT64 count, BYTE* out)
{
    if (!m_open)
        return E_FAIL;
    if (first < 0 || count < 0 || first > m_length || count > m_length - first)
        return E_INVALIDARG;
    const INT64 spf = m_info.samplesPerFrame;
    const size_t frameBytes = size_t(m_info.channels) * sizeof(float);
    INT64 done = 0;
    while (done < count) {
        const INT64 raw = m_begin + first + done;
        const INT64 j = raw / spf;
        const INT64 offset = raw % spf;
        const INT64 take = std::min(spf - offset, count - done);
        BYTE* dest = out + size_t(done) * frameBytes;
        if (j >= m_mpegFrames) {
            std::memset(dest, 0, size_t(take) * frameBytes);
        } else {
            const HRESULT hr = DecodeMpegFrame(j);
            if (FAILED(hr))
                return hr;
            std::memcpy(dest, m_pcm.data() + size_t(offset) * m_info.channels, size_t(take) * frameBytes);
        }
        done += take;
    }
    return S_OK;
}
