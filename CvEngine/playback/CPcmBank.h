// The decoded-audio cache of one mix source: the source's whole decoded stream in the engine
// format, cut into 64 KB blocks (8192 stereo float frames), of which only the blocks near the
// play position are present. Entry i covers bytes [i x 65536, (i + 1) x 65536) of the stream;
// an empty entry means the block is not present.
//
// Threads: the look-ahead worker stores, touches and releases blocks; the output thread reads.
// Every operation holds the bank's lock for its whole duration, so a read never sees a
// half-stored block. What takes time is kept outside the lock: a new block's pages are
// allocated and filled before the lock is taken, and released blocks are freed after it is
// given back, so the output thread waits at most for one 64 KB copy. Read allocates nothing.
#pragma once

#include <vector>

#include "CPcmBankSlot.h"
#include "CSingleThreadToken.h"
#include "CSmartPtr.h"
#include "WinTypes.h"

class CPcmBank {
public:
    static constexpr LONGLONG kBlockBytes = 65536;
    // The largest stream a bank holds: 2^20 blocks (64 GB, about 50 hours of engine audio). The
    // stream length comes from a file's header; a larger one is refused before the table is
    // allocated.
    static constexpr LONGLONG kMaxBlocks = LONGLONG(1) << 20;

    CPcmBank();
    virtual ~CPcmBank();

    // The table gets bytes / 65536 + 1 entries (new entries empty, removed entries released).
    // S_OK; E_INVALIDARG for a negative length or one beyond kMaxBlocks blocks, E_OUTOFMEMORY
    // (the table then keeps its old size).
    HRESULT Resize(LONGLONG bytes);
    LONGLONG GetBlockCount();

    // S_OK with the slot (an added reference) when the index is inside the table and the block
    // is present; E_FAIL otherwise (negative or too large indexes included), *out emptied.
    HRESULT GetSlot(CSmartPtr<CPcmBankSlot>* out, LONGLONG index);
    // Stores the slot (or an empty pointer) at index: S_OK, E_FAIL outside the table.
    HRESULT SetSlot(LONGLONG index, const CSmartPtr<CPcmBankSlot>& slot);
    // A present block gets the new expiry: S_OK; E_FAIL when absent or outside (decode it).
    HRESULT Touch(LONGLONG index, LONGLONG expiry);
    // Copies bytes of data into block index with the expiry. A present block of the same size
    // is refilled in place; otherwise a new slot is made. S_OK; E_FAIL outside the table or
    // when the pages cannot be had (nothing changes then).
    HRESULT Store(const void* data, DWORD bytes, LONGLONG index, LONGLONG expiry);
    // Copies bytes from the stream's byte position into buffer. Missing blocks and bytes past
    // a short block read as zeros. 0 when every block was present, 1 when some were missing;
    // E_FAIL for a NULL buffer or a position before 0.
    HRESULT Read(BYTE* buffer, DWORD bytes, LONGLONG position);
    // Every present block whose expiry is before time is released (one equal to it stays).
    void ReleaseExpired(LONGLONG time);
    // Releases every block; the table keeps its length.
    void ReleaseAll();
    // Blocks present now.
    LONGLONG GetPresentCount();

    CPcmBank(const CPcmBank&) = delete;
    CPcmBank& operator=(const CPcmBank&) = delete;

private:
    void ReleaseWhere(bool onlyExpired, LONGLONG time);

    CSingleThreadToken m_token;
    std::vector<CSmartPtr<CPcmBankSlot>> m_slots;
};
