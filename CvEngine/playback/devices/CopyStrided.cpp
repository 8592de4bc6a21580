/*
 * Copies unit by unit, leaving gaps in dst untouched; the zero-width test precedes the division it
 * protects.
 */
#include "CopyStrided.h"

#include <cstring>

void CopyStrided(BYTE* dst, const BYTE* src, DWORD bytes, DWORD width, DWORD dstStep, DWORD srcStep)
{
    if (width == 0)
        return;
    const DWORD units = bytes / width;
    for (DWORD n = 0; n < units; ++n)
        std::memcpy(dst + size_t(n) * dstStep, src + size_t(n) * srcStep, width);
}
