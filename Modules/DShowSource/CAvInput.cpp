/*
 * Feeds libavformat from a CFile: Attach measures the file and wraps it in an AVIOContext whose
 * callbacks get this object back through the opaque pointer. The two callbacks share m_position,
 * which a seek merely changes and the next read turns into a real file seek. Because of that,
 * ReadAt can move the same file's pointer between callbacks. Until Attach succeeds, and again
 * after Detach, Rewind and ReadAt answer E_FAIL.
 */
#include "CAvInput.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

CAvInput::CAvInput() = default;

CAvInput::~CAvInput()
{
    Detach();
}

HRESULT CAvInput::Attach(std::unique_ptr<CFile> file)
{
    if (!file)
        return E_POINTER;
    Detach();
    // The parameter still owns the file here, so every failure return below destroys it and leaves
    // the object detached.
    try {
        m_length = file->GetLength();
    } catch (const std::exception&) {
        return E_FAIL;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr)
        return E_OUTOFMEMORY;
    m_pContext = avio_alloc_context(buffer, kBufferBytes, 0, this, &ReadCallback, nullptr, &SeekCallback);
    if (m_pContext == nullptr) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    m_pFile = std::move(file);
    m_position = 0;
    // Detach keeps this flag, so a failure stays readable until the next successful Attach.
    m_readFailed = false;
    return S_OK;
}

void CAvInput::Detach()
{
    if (m_pContext != nullptr) {
        // The buffer may have been replaced by libavformat: free the one the context holds.
        av_freep(&m_pContext->buffer);
        avio_context_free(&m_pContext);
    }
    if (m_pFile) {
        // Only ever read: closing cannot lose data, and must not throw from a destructor.
        m_pFile->Abort();
        m_pFile.reset();
    }
    m_length = 0;
    m_position = 0;
}

HRESULT CAvInput::Rewind()
{
    if (m_pContext == nullptr)
        return E_FAIL;
    return avio_seek(m_pContext, 0, SEEK_SET) == 0 ? S_OK : E_FAIL;
}

HRESULT CAvInput::ReadAt(ULONGLONG offset, BYTE* buffer, UINT count, UINT* got)
{
    *got = 0;
    if (!m_pFile)
        return E_FAIL;
    if (offset >= m_length)
        return S_OK;
    // The minimum is taken in 64 bits before narrowing. With a length of 100, offset 90 and count
    // 50 give 10.
    const UINT want = UINT(std::min<ULONGLONG>(count, m_length - offset));
    try {
        // Every read of the byte stream seeks first: this read does not disturb it.
        m_pFile->Seek(LONGLONG(offset), CFile::begin);
        *got = m_pFile->Read(buffer, want);
        return S_OK;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

int CAvInput::ReadCallback(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<CAvInput*>(opaque);
    if (size <= 0)
        return 0;
    if (self->m_position >= self->m_length)
        return AVERROR_EOF;
    const UINT want = UINT(std::min<ULONGLONG>(ULONGLONG(size), self->m_length - self->m_position));
    try {
        self->m_pFile->Seek(LONGLONG(self->m_position), CFile::begin);
        const UINT got = self->m_pFile->Read(buffer, want);
        if (got == 0)
            return AVERROR_EOF; // the file became shorter than its length said
        self->m_position += got;
        return int(got);
    } catch (const std::exception&) {
        self->m_readFailed = true;
        return AVERROR(EIO);
    }
}

int64_t CAvInput::SeekCallback(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<CAvInput*>(opaque);
    // A size query must not move the position.
    if (whence & AVSEEK_SIZE)
        return int64_t(self->m_length);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = int64_t(self->m_position);
        break;
    case SEEK_END:
        base = int64_t(self->m_length);
        break;
    default:
        return AVERROR(EINVAL);
    }
    // The sum is checked before it is formed: base 100 with offset -101 is refused. A target past
    // the end is accepted, and the next read reports AVERROR_EOF.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset))
        return AVERROR(EINVAL);
    self->m_position = ULONGLONG(base + offset);
    return int64_t(self->m_position);
}
