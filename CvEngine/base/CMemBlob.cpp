/*
 * Keeps one anonymous memory mapping whose pointer and recorded size change together, because the
 * size is also the length to unmap.
 */
#include "CMemBlob.h"

#include <sys/mman.h>

#include <cstring>

CMemBlob::CMemBlob() = default;

CMemBlob::~CMemBlob()
{
    Free();
}

void CMemBlob::Free()
{
    if (m_buffer)
        munmap(m_buffer, m_size);
    m_buffer = nullptr;
    m_size = 0;
}

BYTE* CMemBlob::Allocate(ULONG size)
{
    Free();
    if (size == 0)
        return nullptr;
    // Anonymous private pages come zero-filled, as committed virtual memory does.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    m_buffer = static_cast<BYTE*>(p);
    m_size = size;
    return m_buffer;
}

HRESULT CMemBlob::GetData(ULONG* size, BYTE* out) const
{
    if (size == nullptr)
        return E_INVALIDARG;
    if (out != nullptr) {
        if (*size < m_size)
            return E_FAIL;
        if (m_size != 0)
            std::memcpy(out, m_buffer, m_size);
    }
    *size = m_size;
    return S_OK;
}

HRESULT CMemBlob::SetData(ULONG size, const BYTE* data)
{
    if (data == nullptr && size != 0)
        return E_INVALIDARG;
    // Holding 100 bytes, a 40-byte copy reuses the block and the size stays 100; 200 bytes remap
    // it, so data must not point into the old block.
    if (m_size < size)
        Allocate(size);
    // Catches a failed Allocate, and also size 0 on an empty blob, where 0 < 0 skipped the
    // allocation.
    if (m_buffer == nullptr)
        return E_FAIL;
    if (size != 0)
        std::memcpy(m_buffer, data, size);
    return S_OK;
}
