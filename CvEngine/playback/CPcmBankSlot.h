// One present 64 KB block of a PCM bank: its own page-allocated data and the engine time after
// which the look-ahead worker may release it. Blocks of the bank's block size take their pages
// from the process's slot pool and give them back when they go (CPcmSlotPool); other sizes
// map pages of their own.
//
// Threads: a slot is filled by the look-ahead worker before it is placed in a bank, and read
// and refilled only under that bank's lock afterwards.
#pragma once

#include "CMemBuffer.h"
#include "CSmartPtrTarget.h"
#include "WinTypes.h"

class CPcmBankSlot : public CSmartPtrTarget {
public:
    CPcmBankSlot();
    ~CPcmBankSlot() override;

    // Copies bytes of data into the slot. The pages are reallocated only when the size differs
    // from the slot's (a block stored again with the same size reuses them). S_OK; E_POINTER for
    // NULL data with bytes; E_FAIL when the pages cannot be had (the slot is then empty).
    HRESULT Assign(const void* data, DWORD bytes);
    // Pages for bytes as Assign takes them, without copying anything: the owner fills them
    // through GetWritableData before the slot goes into a bank. Their contents are undefined
    // until then (reused pages keep what an earlier block left). S_OK; E_FAIL as Assign.
    HRESULT Reserve(DWORD bytes);
    void* GetWritableData() { return m_data.m_pData; }

    // Copies bytes from the slot's byte offset into buffer. Bytes the slot does not hold (an
    // offset before 0 or a range past its end) are written as zeros.
    void Read(BYTE* buffer, DWORD bytes, LONGLONG offset) const;

    LONGLONG GetExpiry() const { return m_expiry; }
    void SetExpiry(LONGLONG expiry) { m_expiry = expiry; }
    DWORD GetSize() const { return DWORD(m_data.m_size); }
    const void* GetData() const { return m_data.m_pData; }

    CPcmBankSlot(const CPcmBankSlot&) = delete;
    CPcmBankSlot& operator=(const CPcmBankSlot&) = delete;

private:
    void FreeData();

    CMemBuffer m_data;
    BOOL m_pooled = FALSE; // m_data's pages belong to the slot pool
    LONGLONG m_expiry = 0; // engine time in samples
};
