// A page-allocated block held by address and size. Users either store a block they allocated
// with CMemBuffer::AllocatePages themselves or call Allocate; Free releases it. Not thread-safe:
// one owner at a time. Allocation happens only in Allocate/AllocatePages (never on the audio
// thread); Free releases pages and so is not for the audio thread either.
#pragma once

#include <atomic>

#include "WinTypes.h"

class CMemBuffer {
public:
    CMemBuffer() = default;
    // Releases the block.
    virtual ~CMemBuffer();

    // Releases the block (when there is one), clears both fields and returns the release
    // result: TRUE when the pages were released, 0 when there was nothing to release or the
    // release failed.
    BOOL Free();

    // Frees the old block and holds a new zero-filled block of bytes bytes. TRUE on success;
    // FALSE (and no block, size 0) when bytes is 0 or the pages cannot be had.
    BOOL Allocate(SIZE_T bytes);

    // Page allocation and release in place of virtual-memory calls. AllocatePages returns
    // zero-filled memory or NULL (bytes 0, or no memory); with populate the pages are made
    // present at once (for memory about to be written whole: one call instead of a fault per
    // page). ReleasePages returns TRUE when the pages were released; NULL or 0 bytes gives 0.
    static void* AllocatePages(SIZE_T bytes, BOOL populate = FALSE);
    static BOOL ReleasePages(void* p, SIZE_T bytes);

    // Test hook for allocation failures: after count more successful AllocatePages calls,
    // every further call fails until the hook is reset with -1 (the default: no failures).
    static void FailAllocationsAfterForTest(int count);

    CMemBuffer(const CMemBuffer&) = delete;
    CMemBuffer& operator=(const CMemBuffer&) = delete;

    void* m_pData = nullptr;
    SIZE_T m_size = 0;
};
