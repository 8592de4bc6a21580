// A page-allocated byte block for large buffers (audio, analysis data, database blobs). New
// blocks are zero-filled. Not thread-safe: one owner at a time.
#pragma once

#include "WinTypes.h"

class CMemBlob {
public:
    // No buffer, size 0.
    CMemBlob();
    // Frees the buffer.
    virtual ~CMemBlob();

    // Frees the old buffer and allocates size zeroed bytes. Returns the buffer; NULL when size is
    // 0 or the pages cannot be had, and the blob is then empty (no buffer, size 0).
    BYTE* Allocate(ULONG size);

    // With out NULL: *size = the blob's size. Otherwise *size must be at least the blob's size
    // (E_FAIL, nothing copied and *size unchanged when it is smaller); the bytes are copied to out
    // and *size becomes the blob's size. S_OK; E_INVALIDARG when size is NULL.
    HRESULT GetData(ULONG* size, BYTE* out) const;

    // Copies size bytes into the blob. When the buffer is smaller than size, a new one of exactly
    // size bytes replaces it (the old bytes are not kept). A shorter copy leaves the recorded
    // size and the bytes after the copy as they were. E_FAIL when there is no buffer (none can
    // be had, or size is 0 on an empty blob); E_INVALIDARG when data is NULL and size is not 0.
    HRESULT SetData(ULONG size, const BYTE* data);

    // NULL when there is no buffer.
    BYTE* GetBuffer() const { return m_buffer; }
    ULONG GetSize() const { return m_size; }

    CMemBlob(const CMemBlob&) = delete;
    CMemBlob& operator=(const CMemBlob&) = delete;

private:
    void Free();

    BYTE* m_buffer = nullptr;
    ULONG m_size = 0;
};
