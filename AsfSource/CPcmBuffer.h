// The reader's queue of recently decoded blocks (about the last second of PCM), so that
// overlapping and slightly backward reads are served without decoding again. Blocks are
// recycled oldest first once their bytes together reach the capacity.
//
// Threads: none; the owning reader's thread.
#pragma once

#include "CArrayEx.h"
#include "CPcmBufferItem.h"
#include "WinTypes.h"

class CPcmBuffer {
public:
    static constexpr DWORD kDefaultCapacity = 0x10000;

    explicit CPcmBuffer(DWORD capacityBytes = kDefaultCapacity) : m_capacity(capacityBytes) {}
    // Deletes every block.
    ~CPcmBuffer();
    CPcmBuffer(const CPcmBuffer&) = delete;
    CPcmBuffer& operator=(const CPcmBuffer&) = delete;

    // Copies whatever the queue holds of [position, position + remaining) to destination, in
    // as many pieces as it takes, advancing the three cursor values past the copied bytes; the
    // cursor is left where the queue has no byte at position. Returns the bytes copied.
    DWORD ReadAt(BYTE*& destination, INT64& position, DWORD& remaining) const;

    // Keeps size bytes of the stream from position on: in the oldest block once the queue is
    // full, else in a new one. False when the block could not be kept (no memory): it is dropped.
    bool AddBlock(const BYTE* data, DWORD size, INT64 position);

    int GetBlockCount() const { return m_items.GetCount(); }
    DWORD GetCapacity() const { return m_capacity; }

private:
    CArrayEx<CPcmBufferItem*> m_items;
    ULONGLONG m_fillCounter = 0;
    DWORD m_capacity;
};
