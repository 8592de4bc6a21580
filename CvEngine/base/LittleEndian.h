// Little-endian fields of on-disk records (RIFF headers, mix-file chunks), written and read
// byte by byte so that no record depends on the compiler's struct layout or the host's order.
#pragma once

#include <cstring>

#include "WinTypes.h"

namespace LittleEndian {

inline void PutU16(BYTE* p, WORD v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}

inline void PutU32(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = BYTE(v >> (8 * i));
}

// A four-character chunk id such as "RIFF".
inline void PutTag(BYTE* p, const char* tag)
{
    std::memcpy(p, tag, 4);
}

inline WORD GetU16(const BYTE* p)
{
    return WORD(p[0] | (p[1] << 8));
}

inline DWORD GetU32(const BYTE* p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

} // namespace LittleEndian
