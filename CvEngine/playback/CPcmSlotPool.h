// The pages of PCM bank blocks (64 KB each), kept mapped for reuse across every bank of the
// process. A stream moves through its tracks block by block: the look-ahead worker decodes
// blocks ahead of the play position while the blocks behind it expire, and whole banks empty
// when their tracks end. Taking the pages of a released block for the next one saves mapping
// new pages (and faulting each of them in) and unmapping old ones (a TLB flush on every core),
// which took most of the time of a render. Pages are mapped 16 blocks at a time, made present
// at once, since every block is written whole as soon as it is taken.
//
// Bound: the pool holds no more blocks than the banks held at their peak (rounded up to a
// chunk of 16) since they were last empty; when no block is in use any more (every bank
// emptied or gone: the stream's tracks were released) every chunk is unmapped.
//
// Threads: any thread but the output thread (which never stores or releases a block); one
// lock of the pool's own. Mapping happens outside it; the final unmapping, rare, under it.
#pragma once

#include <vector>

#include "CSingleThreadToken.h"
#include "WinTypes.h"

class CPcmSlotPool {
public:
    static constexpr SIZE_T kBlockBytes = 65536;
    static constexpr int kChunkBlocks = 16;

    // The process's pool.
    static CPcmSlotPool& Instance();

    // A block of kBlockBytes: the pages of a released block (with its old contents) when one
    // is kept, else new zero-filled pages; NULL when no pages can be had.
    void* Take();
    // Gives back a block from Take, kept for reuse; the last one in use unmaps them all. NULL
    // does nothing.
    void Give(void* block);

    LONGLONG GetInUseCount();
    LONGLONG GetFreeCount();
    // Blocks mapped now (in use and free).
    LONGLONG GetMappedCount();

    CPcmSlotPool() = default;
    ~CPcmSlotPool();
    CPcmSlotPool(const CPcmSlotPool&) = delete;
    CPcmSlotPool& operator=(const CPcmSlotPool&) = delete;

private:
    void ReleaseChunks(); // under the lock, with no block in use

    CSingleThreadToken m_token;
    std::vector<void*> m_chunks;
    std::vector<void*> m_free;
    LONGLONG m_inUse = 0;
};
