#include "CMp3FrameScanner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "Mp3LibraryInit.h"

CMp3FrameScanner::CMp3FrameScanner() = default;

CMp3FrameScanner::~CMp3FrameScanner()
{
    Close();
}

void CMp3FrameScanner::Close()
{
    if (m_handle != nullptr) {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
        m_handle = nullptr;
    }
    m_pInput = nullptr;
    m_position = 0;
    m_readFailed = false;
    m_formatChanged = false;
    m_held.clear();
    m_heldHeader = 0;
}

ssize_t CMp3FrameScanner::ReadCallback(void* handle, void* buffer, size_t count)
{
    auto* self = static_cast<CMp3FrameScanner*>(handle);
    size_t got = 0;
    if (FAILED(self->m_pInput->ReadAt(self->m_position, static_cast<BYTE*>(buffer), count, &got))) {
        self->m_readFailed = true;
        errno = EIO;
        return -1;
    }
    self->m_position += got;
    return ssize_t(got);
}

off_t CMp3FrameScanner::SeekCallback(void* handle, off_t offset, int whence)
{
    auto* self = static_cast<CMp3FrameScanner*>(handle);
    LONGLONG base = 0;
    switch (whence) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = LONGLONG(self->m_position);
        break;
    case SEEK_END:
        base = LONGLONG(self->m_pInput->GetLength());
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<LONGLONG>::max() - offset)) {
        errno = EINVAL;
        return -1;
    }
    self->m_position = ULONGLONG(base + offset);
    return off_t(self->m_position);
}

HRESULT CMp3FrameScanner::Open(CMp3Input* input, MP3_STREAM_INFO* info, CMp3FrameIndex* index)
{
    Close();
    index->Reset();
    if (!Mp3LibraryInit())
        return E_FAIL;
    int error = MPG123_OK;
    m_handle = mpg123_new(nullptr, &error);
    if (m_handle == nullptr)
        return E_OUTOFMEMORY;
    m_pInput = input;
    // No printing from a library inside the engine; tags are read elsewhere, so ID3v2 is only
    // skipped; the scan goes past the frame count an info frame announces (files joined are
    // counted whole) and stops itself at a format change. Gapless stays off: with it the
    // parser passes over the frames that lie wholly inside the encoder delay, and the index
    // must list every frame (the delay is cut by CMp3Decoder).
    const long flags = MPG123_QUIET | MPG123_SKIP_ID3V2;
    // Damage inside the stream (a zeroed stretch, a broken header) is passed over however
    // long it is: the frames after it are audio that decodes too (false syncs inside it are
    // sorted out by the run rule, TakeFrame).
    if (mpg123_param(m_handle, MPG123_FLAGS, flags, 0.0) != MPG123_OK
        || mpg123_param(m_handle, MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK
        || mpg123_replace_reader_handle(m_handle, &ReadCallback, &SeekCallback, nullptr) != MPG123_OK
        || mpg123_open_handle(m_handle, this) != MPG123_OK) {
        Close();
        return E_FAIL;
    }

    if (StartsAsOtherFormat()) {
        Close();
        return E_FAIL;
    }

    // The encoder's info frame is read with the first frame; later frames (read to check the
    // run) may change what the parser reports about the stream's length.
    long delay = -1;
    long padding = -1;
    INT64 announced = -1;
    bool tagRead = false;
    std::vector<MP3_FRAME_ENTRY> run;
    DWORD header = 0;
    DWORD runHeader = 0;
    int starts = 0;
    try {
        run.reserve(kMinRunFrames);
        while (run.size() < kMinRunFrames) {
            ULONGLONG offset = 0;
            DWORD size = 0;
            const HRESULT hr = NextFrame(&offset, &size, &header);
            if (hr == S_FALSE && !run.empty() && EndsTheFile(run.back().offset + run.back().size, runHeader))
                break;
            if (hr != S_OK) {
                Close();
                return E_FAIL;
            }
            if (!run.empty() && (offset != run.back().offset + run.back().size || !SameStream(header, runHeader))) {
                // A false sync: the stream may start at this frame instead.
                run.clear();
                if (++starts > kMaxFalseStarts) {
                    Close();
                    return E_FAIL;
                }
            }
            if (!tagRead) {
                ReadTagState(&delay, &padding, &announced);
                tagRead = true;
            }
            if (run.empty())
                runHeader = header;
            run.push_back({offset, size});
        }
    } catch (const std::bad_alloc&) {
        Close();
        return E_OUTOFMEMORY;
    }
    mpg123_frameinfo frameInfo{};
    if (mpg123_info(m_handle, &frameInfo) != MPG123_OK || frameInfo.rate <= 0 || frameInfo.layer < 1
        || frameInfo.layer > 3) {
        Close();
        return E_FAIL;
    }
    const int spf = mpg123_spf(m_handle);
    if (spf != 384 && spf != 576 && spf != 1152) {
        Close();
        return E_FAIL;
    }
    info->sampleRate = DWORD(frameInfo.rate);
    info->channels = frameInfo.mode == MPG123_M_MONO ? 1 : 2;
    info->samplesPerFrame = DWORD(spf);
    info->layer = frameInfo.layer;
    info->encoderDelay = delay;
    info->encoderPadding = padding;
    info->announcedFrames = announced;
    info->firstOffset = run.front().offset;
    info->firstHeader = runHeader;
    info->announcedEnd = ReadAnnouncedEnd(run.front().offset, runHeader);
    m_firstHeader = runHeader;
    for (const MP3_FRAME_ENTRY& frame : run) {
        const HRESULT hr = index->Add(frame.offset, frame.size);
        if (FAILED(hr)) {
            Close();
            return hr;
        }
    }
    return S_OK;
}

void CMp3FrameScanner::ReadTagState(long* delay, long* padding, INT64* announced)
{
    double unused = 0.0;
    if (mpg123_getstate(m_handle, MPG123_ENC_DELAY, delay, &unused) != MPG123_OK)
        *delay = -1;
    if (mpg123_getstate(m_handle, MPG123_ENC_PADDING, padding, &unused) != MPG123_OK)
        *padding = -1;
    // The frame count is only taken from an encoder's info tag (which gives the delay too):
    // without one, libmpg123 would report a guess from the file size.
    *announced = -1;
    if (*delay >= 0 && *padding >= 0) {
        const off_t frames = mpg123_framelength(m_handle);
        if (frames > 0)
            *announced = INT64(frames);
    }
}

bool CMp3FrameScanner::StartsAsOtherFormat()
{
    BYTE head[12] = {};
    size_t got = 0;
    if (FAILED(m_pInput->ReadAt(0, head, sizeof head, &got)))
        return false;
    ULONGLONG at = 0;
    if (got == sizeof head && std::memcmp(head, "ID3", 3) == 0) {
        // After an ID3v2 tag: 10 bytes of header, the size in four 7-bit bytes, a footer.
        at = 10 + (ULONGLONG(head[6] & 0x7F) << 21 | ULONGLONG(head[7] & 0x7F) << 14 | ULONGLONG(head[8] & 0x7F) << 7
                   | ULONGLONG(head[9] & 0x7F));
        if ((head[5] & 0x10) != 0)
            at += 10;
        if (FAILED(m_pInput->ReadAt(at, head, sizeof head, &got)))
            return false;
    }
    if (got < sizeof head)
        return false;
    // An AAC transport header (sync, then the layer bits MPEG audio never uses), an MP4 box,
    // an Ogg page, FLAC. (Not RIFF: a wave file may hold MPEG audio.)
    const bool adts = head[0] == 0xFF && (head[1] & 0xF6) == 0xF0;
    return adts || std::memcmp(head + 4, "ftyp", 4) == 0 || std::memcmp(head, "OggS", 4) == 0
           || std::memcmp(head, "fLaC", 4) == 0;
}

bool CMp3FrameScanner::SameStream(DWORD header, DWORD first)
{
    const bool mono = ((header >> 6) & 3u) == 3u;
    const bool firstMono = ((first >> 6) & 3u) == 3u;
    return (header & kHeaderFormatMask) == (first & kHeaderFormatMask) && mono == firstMono;
}

bool CMp3FrameScanner::EndsTheFile(ULONGLONG end, DWORD first)
{
    const ULONGLONG length = m_pInput->GetLength();
    if (end >= length)
        return true;
    BYTE head[8] = {};
    size_t got = 0;
    if (FAILED(m_pInput->ReadAt(end, head, sizeof head, &got)))
        return false;
    if ((got >= 3 && std::memcmp(head, "TAG", 3) == 0) || (got >= 8 && std::memcmp(head, "APETAGEX", 8) == 0)
        || (got >= 6 && std::memcmp(head, "LYRICS", 6) == 0))
        return true;
    const DWORD header = DWORD(head[0]) << 24 | DWORD(head[1]) << 16 | DWORD(head[2]) << 8 | DWORD(head[3]);
    return got >= 4 && length - end < kMaxMpegFrameBytes && SameStream(header, first);
}

ULONGLONG CMp3FrameScanner::ReadAnnouncedEnd(ULONGLONG firstOffset, DWORD firstHeader)
{
    // The info frame is the frame just before the first audio frame: its tag ("Xing" or
    // "Info") follows the header and side info, whose size depends on version and channels.
    const bool mpeg1 = ((firstHeader >> 19) & 3u) == 3u;
    const bool mono = ((firstHeader >> 6) & 3u) == 3u;
    const size_t tagAt = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    const ULONGLONG from = firstOffset > kMaxMpegFrameBytes ? firstOffset - kMaxMpegFrameBytes : 0;
    BYTE bytes[kMaxMpegFrameBytes];
    size_t got = 0;
    if (FAILED(m_pInput->ReadAt(from, bytes, size_t(firstOffset - from), &got)) || got != firstOffset - from)
        return 0;
    auto be32 = [](const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]); };
    // Tag, flags, frame count when flagged, byte count when flagged.
    for (size_t at = 0; at + tagAt + 16 <= got; ++at) {
        const BYTE* tag = bytes + at + tagAt;
        if (!SameStream(be32(bytes + at), firstHeader)
            || (std::memcmp(tag, "Xing", 4) != 0 && std::memcmp(tag, "Info", 4) != 0))
            continue;
        const DWORD flags = be32(tag + 4);
        if ((flags & 2u) == 0)
            return 0;
        const DWORD count = be32(tag + 8 + ((flags & 1u) != 0 ? 4 : 0));
        return count > 0 ? from + at + count : 0;
    }
    return 0;
}

HRESULT CMp3FrameScanner::NextFrame(ULONGLONG* offset, DWORD* size, DWORD* header)
{
    // NEW_FORMAT comes with a frame too: the first one, whose format it announces.
    const int result = mpg123_framebyframe_next(m_handle);
    if (m_readFailed)
        return E_FAIL;
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
        return S_FALSE; // the end, or damage the parser cannot get past: the audio ends here
    unsigned long rawHeader = 0;
    unsigned char* body = nullptr;
    size_t bodyBytes = 0;
    if (mpg123_framedata(m_handle, &rawHeader, &body, &bodyBytes) != MPG123_OK)
        return S_FALSE;
    const off_t position = mpg123_framepos(m_handle);
    if (position < 0 || bodyBytes + 4 > CMp3FrameIndex::kMaxFrameBytes)
        return S_FALSE;
    *offset = ULONGLONG(position);
    *size = DWORD(bodyBytes + 4);
    *header = DWORD(rawHeader);
    return S_OK;
}

HRESULT CMp3FrameScanner::ScanTo(INT64 count, CMp3FrameIndex* index)
{
    if (m_handle == nullptr)
        return E_FAIL;
    while (!index->IsComplete() && index->GetCount() < count) {
        ULONGLONG offset = 0;
        DWORD size = 0;
        DWORD header = 0;
        HRESULT hr = NextFrame(&offset, &size, &header);
        if (FAILED(hr))
            return hr;
        hr = hr == S_FALSE ? TakeHeldAtEnd(index) : TakeFrame({offset, size}, header, index);
        if (FAILED(hr) || hr == S_FALSE) {
            // The end of the stream, a format change, or an index that takes no more frames.
            index->SetComplete();
            m_held.clear();
            break;
        }
    }
    return S_OK;
}

HRESULT CMp3FrameScanner::TakeFrame(const MP3_FRAME_ENTRY& frame, DWORD header, CMp3FrameIndex* index)
{
    // After Open the index holds the stream's first run: there is always a last frame.
    const MP3_FRAME_ENTRY& last = index->Get(index->GetCount() - 1);
    if (m_held.empty() && frame.offset == last.offset + last.size && SameStream(header, m_firstHeader))
        return index->Add(frame.offset, frame.size);
    try {
        if (!m_held.empty()
            && (frame.offset != m_held.back().offset + m_held.back().size || !SameStream(header, m_heldHeader)))
            m_held.clear(); // the run broke off: what it held was no stream
        if (m_held.empty())
            m_heldHeader = header;
        m_held.push_back(frame);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (m_held.size() < kMinRunFrames)
        return S_OK;
    if (!SameStream(m_heldHeader, m_firstHeader)) {
        m_formatChanged = true;
        return S_FALSE;
    }
    for (const MP3_FRAME_ENTRY& held : m_held) {
        const HRESULT hr = index->Add(held.offset, held.size);
        if (FAILED(hr))
            return hr;
    }
    m_held.clear();
    return S_OK;
}

HRESULT CMp3FrameScanner::TakeHeldAtEnd(CMp3FrameIndex* index)
{
    if (!m_held.empty() && SameStream(m_heldHeader, m_firstHeader)
        && EndsTheFile(m_held.back().offset + m_held.back().size, m_heldHeader)) {
        for (const MP3_FRAME_ENTRY& held : m_held) {
            const HRESULT hr = index->Add(held.offset, held.size);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_FALSE;
}
