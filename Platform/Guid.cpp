/*
 * Converts a GUID to and from its 16 stored bytes by shifting each integer field, so the layout
 * stays the same whatever the host's byte order; Data4 is copied as is.
 */
#include "Guid.h"

void GuidToBytes(REFGUID g, BYTE out[16])
{
    out[0] = BYTE(g.Data1);
    out[1] = BYTE(g.Data1 >> 8);
    out[2] = BYTE(g.Data1 >> 16);
    out[3] = BYTE(g.Data1 >> 24);
    out[4] = BYTE(g.Data2);
    out[5] = BYTE(g.Data2 >> 8);
    out[6] = BYTE(g.Data3);
    out[7] = BYTE(g.Data3 >> 8);
    std::memcpy(out + 8, g.Data4, 8);
}

GUID GuidFromBytes(const BYTE in[16])
{
    GUID g{};
    g.Data1 = DWORD(in[0]) | DWORD(in[1]) << 8 | DWORD(in[2]) << 16 | DWORD(in[3]) << 24;
    g.Data2 = WORD(in[4] | in[5] << 8);
    g.Data3 = WORD(in[6] | in[7] << 8);
    std::memcpy(g.Data4, in + 8, 8);
    return g;
}
