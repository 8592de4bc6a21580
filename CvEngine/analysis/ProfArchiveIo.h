// Little-endian field I/O over a chunk archive for the analysis records (private to this
// subsystem's sources). Values are written byte by byte, never by copying a C++ object.
#pragma once

#include <cstring>
#include <vector>

#include "IArchive.h"
#include "WinTypes.h"

namespace ProfArchiveIo {

inline void WriteBytesLE(IArchive* archive, UINT64 value, UINT size)
{
    BYTE bytes[8];
    for (UINT i = 0; i < size; ++i)
        bytes[i] = static_cast<BYTE>(value >> (8 * i));
    archive->Write(bytes, size);
}

inline void WriteU16(IArchive* a, WORD v) { WriteBytesLE(a, v, 2); }
inline void WriteU32(IArchive* a, DWORD v) { WriteBytesLE(a, v, 4); }
inline void WriteI32(IArchive* a, LONG v) { WriteBytesLE(a, static_cast<DWORD>(v), 4); }
inline void WriteI64(IArchive* a, INT64 v) { WriteBytesLE(a, static_cast<UINT64>(v), 8); }
inline void WriteFloat(IArchive* a, float v)
{
    DWORD bits;
    std::memcpy(&bits, &v, sizeof bits);
    WriteU32(a, bits);
}

// Reads size bytes as a little-endian value; false (value untouched) when the chunk ends first.
inline bool ReadBytesLE(IArchive* archive, UINT64* value, UINT size)
{
    BYTE bytes[8];
    UINT got = 0;
    archive->Read(bytes, size, &got);
    if (got != size)
        return false;
    UINT64 v = 0;
    for (UINT i = 0; i < size; ++i)
        v |= static_cast<UINT64>(bytes[i]) << (8 * i);
    *value = v;
    return true;
}

template <class T>
bool ReadValue(IArchive* archive, T* out)
{
    static_assert(sizeof(T) <= 8);
    UINT64 raw = 0;
    if (!ReadBytesLE(archive, &raw, sizeof(T)))
        return false;
    if constexpr (sizeof(T) == 8) {
        std::memcpy(out, &raw, 8);
    } else if constexpr (sizeof(T) == 4) {
        const DWORD v = static_cast<DWORD>(raw);
        std::memcpy(out, &v, 4);
    } else {
        static_assert(sizeof(T) == 2);
        const WORD v = static_cast<WORD>(raw);
        std::memcpy(out, &v, 2);
    }
    return true;
}

// Reads count elements of elementSize bytes, appending each through append(rawBits). Reads in
// bounded pieces, so a damaged count takes no more memory than the bytes the chunk holds.
// False when the chunk ends first (the whole elements that were there are appended).
template <class Append>
bool ReadElements(IArchive* archive, DWORD count, UINT elementSize, Append append)
{
    constexpr UINT kPieceBytes = 4096;
    BYTE piece[kPieceBytes];
    const UINT perPiece = kPieceBytes / elementSize;
    DWORD left = count;
    while (left > 0) {
        const UINT want = left < perPiece ? left : perPiece;
        UINT got = 0;
        archive->Read(piece, want * elementSize, &got);
        const UINT whole = got / elementSize;
        for (UINT e = 0; e < whole; ++e) {
            UINT64 v = 0;
            for (UINT i = 0; i < elementSize; ++i)
                v |= static_cast<UINT64>(piece[e * elementSize + i]) << (8 * i);
            append(v);
        }
        if (whole != want)
            return false;
        left -= want;
    }
    return true;
}

}  // namespace ProfArchiveIo
