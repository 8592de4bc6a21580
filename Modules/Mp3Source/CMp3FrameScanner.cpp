#include "CMp3FrameScanner.h"

#include <cerrno>
#include <cstdio>
#include <limits>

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
    // skipped; no mid-stream format change and nothing past the announced frame count, so that
    // the stream has one format and the length the info frame gives. Gapless stays off: with
    // it the parser passes over the frames that lie wholly inside the encoder delay, and the
    // index must list every frame (the delay is cut by CMp3Decoder).
    const long flags = MPG123_QUIET | MPG123_SKIP_ID3V2 | MPG123_NO_FRANKENSTEIN;
    if (mpg123_param(m_handle, MPG123_FLAGS, flags, 0.0) != MPG123_OK
        || mpg123_replace_reader_handle(m_handle, &ReadCallback, &SeekCallback, nullptr) != MPG123_OK
        || mpg123_open_handle(m_handle, this) != MPG123_OK) {
        Close();
        return E_FAIL;
    }

    ULONGLONG offset = 0;
    DWORD size = 0;
    DWORD header = 0;
    if (NextFrame(&offset, &size, &header) != S_OK) {
        Close();
        return E_FAIL;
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
    long delay = -1;
    long padding = -1;
    double unused = 0.0;
    if (mpg123_getstate(m_handle, MPG123_ENC_DELAY, &delay, &unused) != MPG123_OK)
        delay = -1;
    if (mpg123_getstate(m_handle, MPG123_ENC_PADDING, &padding, &unused) != MPG123_OK)
        padding = -1;
    // The frame count is only taken from an encoder's info tag (which gives the delay too):
    // without one, libmpg123 would report a guess from the file size.
    INT64 announced = -1;
    if (delay >= 0 && padding >= 0) {
        const off_t frames = mpg123_framelength(m_handle);
        if (frames > 0)
            announced = INT64(frames);
    }

    info->sampleRate = DWORD(frameInfo.rate);
    info->channels = frameInfo.mode == MPG123_M_MONO ? 1 : 2;
    info->samplesPerFrame = DWORD(spf);
    info->layer = frameInfo.layer;
    info->encoderDelay = delay;
    info->encoderPadding = padding;
    info->announcedFrames = announced;
    info->firstOffset = offset;
    info->firstHeader = header;
    m_firstHeader = header;
    const HRESULT hr = index->Add(offset, size);
    if (FAILED(hr))
        Close();
    return hr;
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
        const HRESULT hr = NextFrame(&offset, &size, &header);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE || (header & kHeaderFormatMask) != (m_firstHeader & kHeaderFormatMask)
            || FAILED(index->Add(offset, size))) {
            index->SetComplete();
            break;
        }
    }
    return S_OK;
}
