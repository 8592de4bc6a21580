#include "CRiffArchive.h"

#include <algorithm>

CRiffArchive::CRiffArchive(CFile* file, ULONGLONG dataStart, ULONGLONG dataSize)
    : m_view(file, dataStart, dataSize), m_archive(&m_view, CArchive::load, kBufferBytes)
{
}

CRiffArchive::CRiffArchive(CFile* file, bool* failed)
    : m_view(file, failed), m_archive(&m_view, CArchive::store, kBufferBytes)
{
}

CRiffArchive::~CRiffArchive()
{
    // The owner closes a store-mode archive before deleting it; whatever is left (after a
    // failure) is dropped rather than written at an unknown place.
    m_archive.Abort();
}

CRiffArchive* CRiffArchive::FromInterface(IArchive* archive)
{
    return dynamic_cast<CRiffArchive*>(archive);
}

void CRiffArchive::Close()
{
    m_archive.Close();
}

void CRiffArchive::Abort() noexcept
{
    m_archive.Abort();
}

BOOL CRiffArchive::IsStoring()
{
    return m_archive.IsStoring() ? TRUE : FALSE;
}

void CRiffArchive::Write(const void* data, UINT count)
{
    m_archive.Write(data, count);
}

BOOL CRiffArchive::Read(void* data, UINT count, UINT* read)
{
    UINT n = m_archive.Read(data, count);
    if (read)
        *read = n;
    return TRUE;
}

UINT CRiffArchive::SkipBytes(UINT count)
{
    if (m_archive.IsStoring())
        throw CArchiveException(CArchiveException::writeOnly);
    // Flushing a load-mode archive moves the view back to the logical position and empties
    // the buffer, so the skip is a seek inside the chunk, clamped to its end.
    m_archive.Flush();
    ULONGLONG pos = m_view.GetPosition();
    ULONGLONG left = m_view.GetLength() > pos ? m_view.GetLength() - pos : 0;
    ULONGLONG step = std::min<ULONGLONG>(count, left);
    m_view.Seek(LONGLONG(step), CFile::current);
    return UINT(step);
}

BOOL CRiffArchive::Skip(UINT count)
{
    return SkipBytes(count) == count ? TRUE : FALSE;
}

BOOL CRiffArchive::ReadSizedRecord(BYTE* buffer, UINT bufferSize, UINT available, UINT* consumed)
{
    if (consumed)
        *consumed = 0;
    if (available < 2)
        return FALSE;
    BYTE sizeBytes[2];
    UINT got = m_archive.Read(sizeBytes, 2);
    if (got < 2) {
        if (consumed)
            *consumed = got;
        return FALSE;
    }
    const UINT stored = UINT(sizeBytes[0]) | UINT(sizeBytes[1]) << 8;
    if (stored < 2) {
        // A record cannot be shorter than its own size field: take the field and go on.
        if (consumed)
            *consumed = 2;
        return TRUE;
    }
    const UINT limit = std::min(stored, available); // bytes of this record in the stream, >= 2
    const UINT n = std::min(limit, bufferSize);
    const UINT body = n > 2 ? n - 2 : 0;
    if (body > 0 && buffer == nullptr) {
        if (consumed)
            *consumed = 2;
        return FALSE;
    }
    got = body > 0 ? m_archive.Read(buffer + 2, body) : 0;
    if (got < body) {
        if (consumed)
            *consumed = 2 + got;
        return FALSE;
    }
    const UINT rest = limit - 2 - body;
    const UINT skipped = rest > 0 ? SkipBytes(rest) : 0;
    if (consumed)
        *consumed = 2 + body + skipped;
    return skipped == rest ? TRUE : FALSE;
}
