// Small helpers shared by every subsystem that holds interface pointers.
#pragma once

#include "Unknown.h"

// Releases *pp when it is not NULL; the pointer itself is left as it is.
void SafeRelease(IUnknown** pp);

template <class I>
void SafeRelease(I** pp)
{
    if (pp && *pp)
        (*pp)->Release();
}

// TRUE when the 16 bytes differ.
BOOL GuidDiffers(REFGUID a, REFGUID b);
