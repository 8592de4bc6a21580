/*
 * Holds one block's bytes, in pages from the shared pool for the standard size and in its own
 * allocation for others. Reserve decides which, and m_pooled records it so that FreeData returns
 * the pages to the right owner.
 */
#include "CPcmBankSlot.h"

#include <algorithm>
#include <cstring>

#include "CPcmSlotPool.h"

CPcmBankSlot::CPcmBankSlot() = default;

CPcmBankSlot::~CPcmBankSlot()
{
    FreeData();
}

void CPcmBankSlot::FreeData()
{
    if (m_pooled) {
        CPcmSlotPool::Instance().Give(m_data.m_pData);
        // Cleared before Free below, so m_data no longer refers to pages that now belong to the
        // pool.
        m_data.m_pData = nullptr;
        m_data.m_size = 0;
        m_pooled = FALSE;
    }
    m_data.Free();
}

HRESULT CPcmBankSlot::Assign(const void* data, DWORD bytes)
{
    if (data == nullptr && bytes != 0)
        return E_POINTER;
    const HRESULT hr = Reserve(bytes);
    if (FAILED(hr))
        return hr;
    if (bytes != 0)
        std::memcpy(m_data.m_pData, data, bytes);
    return S_OK;
}

HRESULT CPcmBankSlot::Reserve(DWORD bytes)
{
    if (m_data.m_size != bytes) {
        // The old pages go first, so the previous contents are lost even if the new ones cannot be
        // had.
        FreeData();
        if (bytes == CPcmSlotPool::kBlockBytes) {
            m_data.m_pData = CPcmSlotPool::Instance().Take();
            if (m_data.m_pData == nullptr)
                return E_FAIL;
            m_data.m_size = bytes;
            m_pooled = TRUE;
        } else if (bytes != 0 && !m_data.Allocate(bytes)) {
            return E_FAIL;
        }
    }
    return S_OK;
}

void CPcmBankSlot::Read(BYTE* buffer, DWORD bytes, LONGLONG offset) const
{
    const LONGLONG size = LONGLONG(m_data.m_size);
    LONGLONG done = 0;
    if (offset < 0) {
        done = std::min<LONGLONG>(-offset, bytes);
        std::memset(buffer, 0, size_t(done));
    }
    const LONGLONG from = offset + done;
    // With 150 bytes held, reading 300 from offset -100 writes 100 zeros, copies 150 bytes and
    // ends with 50 zeros. Past the end the difference is negative and the copy becomes 0.
    const LONGLONG copy = std::max<LONGLONG>(0, std::min<LONGLONG>(bytes - done, size - from));
    if (copy > 0)
        std::memcpy(buffer + done, static_cast<const BYTE*>(m_data.m_pData) + from, size_t(copy));
    done += copy;
    if (done < bytes)
        std::memset(buffer + done, 0, size_t(bytes - done));
}
