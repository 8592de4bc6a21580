// A small growable byte stream with separate read and write positions: the segment builds its
// TRKS record in one and parses a record read from a chunk out of one, so that a record that
// is shorter than its reader expects ends the reader cleanly at the missing field.
//
// Reads never pass the end: a read that runs out of bytes copies what is there and throws
// CBlobStreamException. Writes overwrite at the write position and append past the end.
// A stream is a value (copyable); it does not lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "WinTypes.h"

// Thrown by CBlobStream reads that run past the end of the bytes.
class CBlobStreamException : public std::exception {
public:
    const char* what() const noexcept override { return "read past the end of a blob stream"; }
};

class CBlobStream {
public:
    // Empty, both positions at 0.
    CBlobStream() = default;
    explicit CBlobStream(const std::vector<BYTE>& bytes) : m_bytes(bytes) {}
    CBlobStream(const BYTE* data, size_t size) : m_bytes(data, data + size) {}

    // A stream holding a copy of the bytes.
    static CBlobStream CBlobStreamFromBytes(const std::vector<BYTE>& bytes) { return CBlobStream(bytes); }
    // The other stream's bytes from offset on; empty when the offset is at or past its end.
    static CBlobStream CBlobStreamFromPart(const CBlobStream& other, size_t offset);

    size_t GetSize() const { return m_bytes.size(); }
    size_t GetReadPosition() const { return m_read; }
    size_t GetWritePosition() const { return m_write; }
    // Bytes between the read position and the end.
    size_t GetReadable() const { return m_bytes.size() - m_read; }

    // Both positions to 0. FALSE when the stream is empty.
    BOOL Rewind();
    // Resizes to n bytes (new bytes are 0); a position beyond the new end moves to the end.
    void Truncate(size_t n);
    // Copies n bytes from the read position and advances it. When fewer are left, copies
    // those, moves the read position to the end and throws CBlobStreamException.
    void Read(void* out, size_t n);
    // Overwrites at the write position, appending past the end, and advances it.
    void Write(const void* data, size_t n);
    // Replaces out with a copy of all bytes.
    void GetBytes(std::vector<BYTE>& out) const { out = m_bytes; }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }

    // Little-endian fields, read and written byte by byte (reads throw as Read does).
    WORD ReadWord();
    DWORD ReadDword();
    LONGLONG ReadInt64();
    float ReadFloat();
    double ReadDouble();
    void WriteWord(WORD v);
    void WriteDword(DWORD v);
    void WriteInt64(LONGLONG v);
    void WriteFloat(float v);
    void WriteDouble(double v);

private:
    std::uint64_t ReadLE(int bytes);
    void WriteLE(std::uint64_t v, int bytes);

    std::vector<BYTE> m_bytes;
    size_t m_read = 0;
    size_t m_write = 0;
};
