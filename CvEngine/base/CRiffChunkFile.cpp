/*
 * Maps a chunk archive's file calls onto the container's file, in one of two modes set by the
 * constructor used. A reading view keeps its own position and turns it into an absolute offset for
 * each read. A writing view keeps none: writes, position and length go straight to the inner file.
 * Calls that do not fit the mode throw a CFileException carrying the inner file's path.
 */
#include "CRiffChunkFile.h"

#include <cerrno>

CRiffChunkFile::CRiffChunkFile(CFile* inner, ULONGLONG start, ULONGLONG length)
    : m_inner(inner), m_start(start), m_length(length)
{
    m_path = inner->GetFilePath();
}

CRiffChunkFile::CRiffChunkFile(CFile* inner, bool* failed) : m_inner(inner), m_failed(failed)
{
    m_path = inner->GetFilePath();
}

UINT CRiffChunkFile::Read(void* buffer, UINT count)
{
    if (IsWriteView())
        throw CFileException(CFileException::accessDenied, EBADF, m_path);
    if (m_position >= m_length || count == 0)
        return 0;
    ULONGLONG left = m_length - m_position;
    // With a length of 10 and a position of 8, a request for 4 bytes becomes 2.
    UINT want = left < count ? UINT(left) : count;
    // The container file is shared with the owner's own header reads, so every read seeks.
    m_inner->Seek(LONGLONG(m_start + m_position), CFile::begin);
    UINT got = m_inner->Read(buffer, want);
    m_position += got;
    return got;
}

void CRiffChunkFile::Write(const void* buffer, UINT count)
{
    if (!IsWriteView())
        throw CFileException(CFileException::accessDenied, EBADF, m_path);
    try {
        m_inner->Write(buffer, count);
    } catch (...) {
        *m_failed = true;
        throw;
    }
}

ULONGLONG CRiffChunkFile::Seek(LONGLONG offset, UINT from)
{
    if (IsWriteView())
        throw CFileException(CFileException::badSeek, ESPIPE, m_path);
    LONGLONG base = from == current ? LONGLONG(m_position) : from == end ? LONGLONG(m_length) : 0;
    LONGLONG pos;
    // An overflow or a negative result throws before m_position changes, so a failed seek leaves
    // the view where it was.
    if (__builtin_add_overflow(base, offset, &pos) || pos < 0)
        throw CFileException(CFileException::badSeek, EINVAL, m_path);
    // Past the end reads nothing, as in a file.
    m_position = ULONGLONG(pos);
    return m_position;
}

ULONGLONG CRiffChunkFile::GetPosition() const
{
    return IsWriteView() ? m_inner->GetPosition() : m_position;
}

ULONGLONG CRiffChunkFile::GetLength() const
{
    return IsWriteView() ? m_inner->GetLength() : m_length;
}

void CRiffChunkFile::SetLength(ULONGLONG)
{
    throw CFileException(CFileException::accessDenied, EPERM, m_path);
}
