// The content id of a music file handed across interfaces without sharing the class behind it.
#pragma once

#include "WinTypes.h"

// A plain table of two operations (no IUnknown part, no reference count): the owner hands it
// out and the receiver never releases it. The id is two unsigned 64-bit halves; the low half
// holds bytes 0-7 of the 16-byte id, the high half bytes 8-15, each little-endian.
class IMusicFileId {
public:
    // *low and *high receive the two halves. S_OK; E_POINTER when either pointer is NULL.
    virtual HRESULT GetId(UINT64* low, UINT64* high) = 0;
    // Sets both halves. S_OK.
    virtual HRESULT SetId(UINT64 low, UINT64 high) = 0;

protected:
    ~IMusicFileId() = default;
};
