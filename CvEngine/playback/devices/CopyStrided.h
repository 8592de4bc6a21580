// Moves units of one width between two interleaved layouts: floor(bytes / width) units, the
// n-th from src + n x srcStep to dst + n x dstStep. Used to place one stereo pair into a wider
// frame and to take one channel out of a stereo block. Allocates nothing.
#pragma once

#include "WinTypes.h"

void CopyStrided(BYTE* dst, const BYTE* src, DWORD bytes, DWORD width, DWORD dstStep, DWORD srcStep);
