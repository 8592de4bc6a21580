#include "CMp3FrameDecoder.h"

#include "Mp3LibraryInit.h"

CMp3FrameDecoder::CMp3FrameDecoder() = default;

CMp3FrameDecoder::~CMp3FrameDecoder()
{
    if (m_handle != nullptr) {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
    }
}

HRESULT CMp3FrameDecoder::Init(DWORD sampleRate, WORD channels)
{
    if (m_handle != nullptr) {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
        m_handle = nullptr;
    }
    if (!Mp3LibraryInit() || (channels != 1 && channels != 2))
        return E_FAIL;
    int error = MPG123_OK;
    m_handle = mpg123_new(nullptr, &error);
    if (m_handle == nullptr)
        return E_OUTOFMEMORY;
    // Whole frames are fed, so no read-ahead is needed to trust a header; the caller trims
    // the encoder delay itself (gapless off) and never feeds the info frame; one fixed output
    // format, never resampled.
    const long flags = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_SKIP_ID3V2 | MPG123_IGNORE_INFOFRAME;
    if (mpg123_param(m_handle, MPG123_FLAGS, flags, 0.0) != MPG123_OK || mpg123_format_none(m_handle) != MPG123_OK
        || mpg123_format(m_handle, long(sampleRate), channels == 1 ? MPG123_MONO : MPG123_STEREO,
                         MPG123_ENC_FLOAT_32)
            != MPG123_OK) {
        mpg123_delete(m_handle);
        m_handle = nullptr;
        return E_FAIL;
    }
    m_channels = channels;
    return Reset();
}

HRESULT CMp3FrameDecoder::Reset()
{
    if (m_handle == nullptr)
        return E_FAIL;
    // Opening a new feed resets the parser and every decoder buffer.
    return mpg123_open_feed(m_handle) == MPG123_OK ? S_OK : E_FAIL;
}

HRESULT CMp3FrameDecoder::Skip(const BYTE* data, size_t size)
{
    if (m_handle == nullptr || mpg123_feed(m_handle, data, size) != MPG123_OK)
        return E_FAIL;
    const int result = mpg123_framebyframe_next(m_handle);
    return result == MPG123_OK || result == MPG123_NEW_FORMAT ? S_OK : E_FAIL;
}

HRESULT CMp3FrameDecoder::Decode(const BYTE* data, size_t size, const float** pcm, size_t* frames)
{
    *pcm = nullptr;
    *frames = 0;
    if (m_handle == nullptr || mpg123_feed(m_handle, data, size) != MPG123_OK)
        return E_FAIL;
    // NEW_FORMAT comes with the first frame: it is read all the same.
    const int next = mpg123_framebyframe_next(m_handle);
    if (next == MPG123_NEED_MORE)
        return S_OK; // a frame cut short by the end of the file
    if (next != MPG123_OK && next != MPG123_NEW_FORMAT)
        return E_FAIL;
    off_t number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    if (mpg123_framebyframe_decode(m_handle, &number, &audio, &bytes) != MPG123_OK)
        return E_FAIL;
    *pcm = reinterpret_cast<const float*>(audio);
    *frames = bytes / (sizeof(float) * m_channels);
    return S_OK;
}
