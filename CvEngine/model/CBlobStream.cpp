/*
 * Copies bytes through two independent cursors over one vector, growing it on writes and throwing
 * on short reads. The typed accessors funnel into ReadLE and WriteLE, which use Read and Write, so
 * bounds and growth are handled there alone.
 */
#include "CBlobStream.h"

#include <algorithm>
#include <bit>
#include <cstring>

CBlobStream CBlobStream::CBlobStreamFromPart(const CBlobStream& other, size_t offset)
{
    if (offset >= other.m_bytes.size())
        return CBlobStream();
    return CBlobStream(other.m_bytes.data() + offset, other.m_bytes.size() - offset);
}

BOOL CBlobStream::Rewind()
{
    // The bytes stay, so writing after this overwrites from the front.
    m_read = 0;
    m_write = 0;
    return m_bytes.empty() ? FALSE : TRUE;
}

void CBlobStream::Truncate(size_t n)
{
    m_bytes.resize(n);
    // GetReadable subtracts m_read from the size unsigned, so the position must never exceed it.
    m_read = std::min(m_read, n);
    m_write = std::min(m_write, n);
}

void CBlobStream::Read(void* out, size_t n)
{
    const size_t available = GetReadable();
    const size_t take = std::min(n, available);
    if (take > 0)
        std::memcpy(out, m_bytes.data() + m_read, take);
    m_read += take;
    if (take < n)
        throw CBlobStreamException();
}

void CBlobStream::Write(const void* data, size_t n)
{
    if (n == 0)
        return;
    // Only the part past the end grows the vector: 2 bytes written at position 3 of 4 give size 5.
    if (m_write + n > m_bytes.size())
        m_bytes.resize(m_write + n);
    std::memcpy(m_bytes.data() + m_write, data, n);
    m_write += n;
}

std::uint64_t CBlobStream::ReadLE(int bytes)
{
    BYTE b[8] = {};
    Read(b, size_t(bytes));
    std::uint64_t v = 0;
    // The highest byte goes in first: 34 12 (hex) gives 0x12, then 0x1234.
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[i];
    return v;
}

void CBlobStream::WriteLE(std::uint64_t v, int bytes)
{
    BYTE b[8];
    for (int i = 0; i < bytes; ++i)
        b[i] = BYTE(v >> (8 * i));
    Write(b, size_t(bytes));
}

WORD CBlobStream::ReadWord() { return WORD(ReadLE(2)); }
DWORD CBlobStream::ReadDword() { return DWORD(ReadLE(4)); }
LONGLONG CBlobStream::ReadInt64() { return LONGLONG(ReadLE(8)); }
float CBlobStream::ReadFloat() { return std::bit_cast<float>(DWORD(ReadLE(4))); }
double CBlobStream::ReadDouble() { return std::bit_cast<double>(ReadLE(8)); }
void CBlobStream::WriteWord(WORD v) { WriteLE(v, 2); }
void CBlobStream::WriteDword(DWORD v) { WriteLE(v, 4); }
void CBlobStream::WriteInt64(LONGLONG v) { WriteLE(std::uint64_t(v), 8); }
void CBlobStream::WriteFloat(float v) { WriteLE(std::bit_cast<DWORD>(v), 4); }
void CBlobStream::WriteDouble(double v) { WriteLE(std::bit_cast<std::uint64_t>(v), 8); }
