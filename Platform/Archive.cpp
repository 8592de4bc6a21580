/*
 * Buffers sequential access to a CFile in one direction, fixed at construction, and builds
 * little-endian numbers and length-prefixed strings on top of it. The stored types pass through
 * PutLE to Write, the loaded ones through GetLE to ReadExact and Read. While loading, the unread
 * bytes are [m_cur, m_max) of the buffer; while storing, [0, m_cur) waits to be written. Pending
 * output reaches the file at the latest in Close, which must run while the file is still open.
 */
#include "Archive.h"

#include <algorithm>
#include <cstring>

// The minimum of 128 keeps the buffer from being empty, so a fill that yields nothing can be taken
// as the end of the file.
CArchive::CArchive(CFile* file, UINT mode, UINT bufferSize)
    : m_file(file), m_loading((mode & load) != 0), m_buffer(std::max<UINT>(bufferSize, 128))
{
}

CArchive::~CArchive()
{
    if (m_closed)
        return;
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; callers that care call Close() themselves.
    }
}

void CArchive::Flush()
{
    if (m_closed)
        return;
    if (m_loading) {
        // Moves the file back over what was buffered but not consumed: with 128 bytes read and 28
        // used, it seeks by -100.
        if (m_max > m_cur)
            m_file->Seek(-LONGLONG(m_max - m_cur), CFile::current);
        m_cur = m_max = 0;
    } else {
        if (m_cur > 0)
            m_file->Write(m_buffer.data(), UINT(m_cur));
        // Cleared only after the write returns, so the pending bytes survive an exception.
        m_cur = 0;
    }
}

void CArchive::Close()
{
    if (m_closed)
        return;
    Flush();
    // Set last: if Flush throws, the archive still counts as open and the destructor tries again.
    m_closed = true;
}

// Drops pending output without touching the file, and leaves the destructor nothing to do.
void CArchive::Abort()
{
    m_cur = m_max = 0;
    m_closed = true;
}

void CArchive::FillBuffer()
{
    m_cur = 0;
    m_max = m_file->Read(m_buffer.data(), UINT(m_buffer.size()));
}

UINT CArchive::Read(void* buffer, UINT count)
{
    if (!m_loading || m_closed)
        throw CArchiveException(CArchiveException::writeOnly);
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    while (done < count) {
        if (m_cur == m_max) {
            // Large reads bypass the buffer.
            if (count - done >= m_buffer.size()) {
                // Reached only with the buffer used up, so the bytes stay in order. One read
                // settles the request; a short result is returned as a short count.
                UINT n = m_file->Read(out + done, count - done);
                done += n;
                break;
            }
            FillBuffer();
            if (m_max == 0)
                break;
        }
        size_t n = std::min<size_t>(m_max - m_cur, count - done);
        std::memcpy(out + done, m_buffer.data() + m_cur, n);
        m_cur += n;
        done += UINT(n);
    }
    return done;
}

void CArchive::ReadExact(void* buffer, UINT count)
{
    if (Read(buffer, count) != count)
        throw CArchiveException(CArchiveException::endOfFile, m_file->GetFilePath());
}

void CArchive::Write(const void* buffer, UINT count)
{
    if (m_loading || m_closed)
        throw CArchiveException(CArchiveException::readOnly);
    const auto* in = static_cast<const BYTE*>(buffer);
    while (count > 0) {
        if (m_cur == m_buffer.size())
            Flush();
        // Direct writing needs an empty buffer, or these bytes would overtake older ones. With 100
        // of 128 bytes filled, a write of 300 copies 28, flushes, then writes 272 directly.
        if (m_cur == 0 && count >= m_buffer.size()) {
            m_file->Write(in, count);
            return;
        }
        size_t n = std::min<size_t>(m_buffer.size() - m_cur, count);
        std::memcpy(m_buffer.data() + m_cur, in, n);
        m_cur += n;
        in += n;
        count -= UINT(n);
    }
}

// Takes at most 8 bytes; shifting makes the order independent of the host's.
CArchive& CArchive::PutLE(std::uint64_t v, int bytes)
{
    BYTE b[8];
    for (int i = 0; i < bytes; ++i)
        b[i] = BYTE(v >> (8 * i));
    Write(b, UINT(bytes));
    return *this;
}

std::uint64_t CArchive::GetLE(int bytes)
{
    BYTE b[8];
    ReadExact(b, UINT(bytes));
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

CArchive& CArchive::operator<<(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return PutLE(u, 4);
}

CArchive& CArchive::operator<<(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    return PutLE(u, 8);
}

CArchive& CArchive::operator>>(float& v)
{
    auto u = std::uint32_t(GetLE(4));
    std::memcpy(&v, &u, 4);
    return *this;
}

CArchive& CArchive::operator>>(double& v)
{
    std::uint64_t u = GetLE(8);
    std::memcpy(&v, &u, 8);
    return *this;
}

// Each all-ones field announces the next wider one. 300 becomes FF 2C 01. 0xFFFE already takes the
// four-byte form, because ReadLength treats it in two bytes as the wide marker.
void CArchive::WriteLength(std::uint64_t n)
{
    if (n < 0xFF) {
        PutLE(n, 1);
    } else if (n < 0xFFFE) {
        PutLE(0xFF, 1);
        PutLE(n, 2);
    } else if (n < 0xFFFFFFFF) {
        PutLE(0xFF, 1);
        PutLE(0xFFFF, 2);
        PutLE(n, 4);
    } else {
        PutLE(0xFF, 1);
        PutLE(0xFFFF, 2);
        PutLE(0xFFFFFFFF, 4);
        PutLE(n, 8);
    }
}

std::uint64_t CArchive::ReadLength(bool& wide)
{
    wide = false;
    std::uint64_t n = GetLE(1);
    if (n < 0xFF)
        return n;
    n = GetLE(2);
    if (n == 0xFFFE) {
        // Wide marker; the real length follows in the same form.
        wide = true;
        n = GetLE(1);
        if (n < 0xFF)
            return n;
        n = GetLE(2);
    }
    if (n < 0xFFFF)
        return n;
    n = GetLE(4);
    if (n < 0xFFFFFFFF)
        return n;
    return GetLE(8);
}

// Always stores the wide form, counting UTF-16 units: "A" becomes FF FE FF 01 41 00.
void CArchive::WriteString16(std::u16string_view s)
{
    PutLE(0xFF, 1);
    PutLE(0xFFFE, 2);
    WriteLength(s.size());
    for (char16_t c : s)
        PutLE(c, 2);
}

std::u16string CArchive::ReadString16()
{
    bool wide;
    std::uint64_t n = ReadLength(wide);
    // The length is outside data: read in bounded steps so a damaged length cannot demand a
    // huge allocation before the end of the data is noticed.
    std::u16string out;
    BYTE chunk[4096];
    const std::uint64_t unit = wide ? 2 : 1;
    while (n > 0) {
        // At most 4096 narrow or 2048 wide characters fit one chunk.
        UINT want = UINT(std::min<std::uint64_t>(n, sizeof chunk / unit));
        ReadExact(chunk, UINT(want * unit));
        for (UINT i = 0; i < want; ++i)
            out += wide ? char16_t(chunk[2 * i] | chunk[2 * i + 1] << 8) : char16_t(chunk[i]);
        n -= want;
    }
    return out;
}
