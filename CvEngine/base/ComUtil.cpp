/*
 * A null-tolerant release of an interface pointer and a bytewise GUID comparison.
 */
#include "ComUtil.h"

#include <cstring>

void SafeRelease(IUnknown** pp)
{
    if (pp && *pp)
        (*pp)->Release();
}

BOOL GuidDiffers(REFGUID a, REFGUID b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) != 0 ? TRUE : FALSE;
}
