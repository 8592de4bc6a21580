// The settings record of one effect as the effect host sees it: the plug-in's opaque parameter
// blob and the effect's flags word. A plain table of operations (no IUnknown part) handed out
// by the record's owner for the length of one call; the receiver never releases it and keeps
// no pointer to it after the call returns.
#pragma once

#include "WinTypes.h"

class IEfxSettings {
public:
    // Always sets *size to the blob size (in bytes). S_OK after copying the blob when the blob
    // is not empty, buffer is not NULL and the given *size is at least the blob size; S_FALSE
    // otherwise (nothing copied: an empty blob, a size query with a NULL buffer or a buffer too
    // small). E_FAIL when size is NULL.
    virtual HRESULT GetData(void* buffer, DWORD* size) = 0;
    // Resizes the blob to size bytes. S_OK after copying size bytes from data when size is not
    // 0; size 0 leaves the blob empty and answers E_FAIL.
    virtual HRESULT SetData(const void* data, DWORD size) = 0;
    // The flags word (its meaning belongs to the effect host).
    virtual HRESULT GetFlags(LONG* flags) = 0;
    virtual HRESULT SetFlags(LONG flags) = 0;

protected:
    ~IEfxSettings() = default;
};
