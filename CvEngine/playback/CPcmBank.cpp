/*
 * Keeps a table of reference-counted blocks under one lock and serves byte ranges of the stream
 * from it. Store and SetSlot fill entries, Touch extends their life, Read copies across block
 * borders and puts zeros where an entry is empty, and ReleaseWhere empties entries by expiry.
 * Pointers taken out of the table are mostly moved to locals declared before the lock, so that
 * their last reference is dropped after the lock is gone. Resize must come first, since a new bank
 * has no entries.
 */
#include "CPcmBank.h"

#include <algorithm>
#include <cstring>
#include <new>

CPcmBank::CPcmBank() = default;

CPcmBank::~CPcmBank() = default;

HRESULT CPcmBank::Resize(LONGLONG bytes)
{
    if (bytes < 0 || bytes / kBlockBytes >= kMaxBlocks)
        return E_INVALIDARG;
    // The extra entry covers a partial last block: 0 bytes give 1 entry, 65536 bytes give 2.
    const size_t count = size_t(bytes / kBlockBytes + 1);
    std::vector<CSmartPtr<CPcmBankSlot>> removed;
    {
        CSingleThreadLock lock(&m_token);
        try {
            if (count < m_slots.size()) {
                // Reserved before any entry is moved, so running out of memory here leaves the
                // table untouched and the pushes below cannot throw.
                removed.reserve(m_slots.size() - count);
                for (size_t i = count; i < m_slots.size(); ++i)
                    removed.push_back(std::move(m_slots[i]));
            }
            m_slots.resize(count);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK; // removed blocks are freed here, outside the lock
}

LONGLONG CPcmBank::GetBlockCount()
{
    CSingleThreadLock lock(&m_token);
    return LONGLONG(m_slots.size());
}

HRESULT CPcmBank::GetSlot(CSmartPtr<CPcmBankSlot>* out, LONGLONG index)
{
    if (out == nullptr)
        return E_POINTER;
    // Takes over what the caller's pointer held, so that a last reference to an earlier block is
    // dropped after the lock's scope ends.
    CSmartPtr<CPcmBankSlot> old;
    {
        CSingleThreadLock lock(&m_token);
        old = std::move(*out);
        if (index < 0 || index >= LONGLONG(m_slots.size()) || !m_slots[size_t(index)])
            return E_FAIL;
        *out = m_slots[size_t(index)];
    }
    return S_OK;
}

HRESULT CPcmBank::SetSlot(LONGLONG index, const CSmartPtr<CPcmBankSlot>& slot)
{
    CSmartPtr<CPcmBankSlot> old;
    {
        CSingleThreadLock lock(&m_token);
        if (index < 0 || index >= LONGLONG(m_slots.size()))
            return E_FAIL;
        old = std::move(m_slots[size_t(index)]);
        m_slots[size_t(index)] = slot;
    }
    return S_OK;
}

HRESULT CPcmBank::Touch(LONGLONG index, LONGLONG expiry)
{
    CSingleThreadLock lock(&m_token);
    if (index < 0 || index >= LONGLONG(m_slots.size()) || !m_slots[size_t(index)])
        return E_FAIL;
    m_slots[size_t(index)]->SetExpiry(expiry);
    return S_OK;
}

HRESULT CPcmBank::Store(const void* data, DWORD bytes, LONGLONG index, LONGLONG expiry)
{
    {
        CSingleThreadLock lock(&m_token);
        if (index < 0 || index >= LONGLONG(m_slots.size()))
            return E_FAIL;
        CSmartPtr<CPcmBankSlot>& present = m_slots[size_t(index)];
        // An absent block, or one of another size, falls through to the slow path, where the new
        // slot is built without the lock.
        if (present && present->GetSize() == bytes) {
            // Same size: the pages are reused and no allocation happens under the lock.
            const HRESULT hr = present->Assign(data, bytes);
            if (SUCCEEDED(hr))
                present->SetExpiry(expiry);
            return hr;
        }
    }
    CSmartPtr<CPcmBankSlot> slot(new (std::nothrow) CPcmBankSlot());
    if (!slot || FAILED(slot->Assign(data, bytes)))
        return E_FAIL;
    slot->SetExpiry(expiry);
    CSmartPtr<CPcmBankSlot> old;
    {
        CSingleThreadLock lock(&m_token);
        // The lock was given up in between, so the upper bound is tested again; a negative index
        // was already refused above. A block placed here meanwhile is simply replaced.
        if (index >= LONGLONG(m_slots.size()))
            return E_FAIL; // the table shrank meanwhile
        old = std::move(m_slots[size_t(index)]);
        m_slots[size_t(index)] = std::move(slot);
    }
    return S_OK;
}

HRESULT CPcmBank::Read(BYTE* buffer, DWORD bytes, LONGLONG position)
{
    if (buffer == nullptr || position < 0)
        return E_FAIL;
    HRESULT result = 0;
    CSingleThreadLock lock(&m_token);
    while (bytes > 0) {
        const LONGLONG block = position / kBlockBytes;
        const LONGLONG offset = position - block * kBlockBytes;
        // Each pass stops at a block's end. Reading 1000 bytes at 65000 takes 536 from block 0,
        // then 464 from the start of block 1.
        const DWORD n = DWORD(std::min<LONGLONG>(bytes, kBlockBytes - offset));
        if (block < LONGLONG(m_slots.size()) && m_slots[size_t(block)]) {
            m_slots[size_t(block)]->Read(buffer, n, offset);
        } else {
            std::memset(buffer, 0, n);
            // 1 is a success code, so a caller that cares about gaps must compare the value. A
            // short block padded with zeros does not count as missing.
            result = 1;
        }
        buffer += n;
        bytes -= n;
        position += n;
    }
    return result;
}

void CPcmBank::ReleaseExpired(LONGLONG time)
{
    ReleaseWhere(true, time);
}

void CPcmBank::ReleaseAll()
{
    ReleaseWhere(false, 0);
}

void CPcmBank::ReleaseWhere(bool onlyExpired, LONGLONG time)
{
    // The pages are freed after the lock is given back, so the output thread never waits for
    // the unmapping.
    std::vector<CSmartPtr<CPcmBankSlot>> released;
    // Locals are destroyed in reverse order: this lock goes first, then the vector with the
    // blocks.
    CSingleThreadLock lock(&m_token);
    for (CSmartPtr<CPcmBankSlot>& slot : m_slots) {
        if (!slot || (onlyExpired && slot->GetExpiry() >= time))
            continue;
        try {
            // When the vector cannot grow, push_back throws before moving from the slot, so the
            // handler still finds the block there.
            released.push_back(std::move(slot));
        } catch (const std::bad_alloc&) {
            slot.Release(); // freed under the lock: rare, and still correct
        }
    }
}

LONGLONG CPcmBank::GetPresentCount()
{
    CSingleThreadLock lock(&m_token);
    return LONGLONG(std::count_if(m_slots.begin(), m_slots.end(), [](const auto& s) { return bool(s); }));
}
