/*
 * Owns one page-backed buffer that a refill reuses when it is large enough, else extends in place,
 * and replaces with fresh pages only when that fails.
 */
#include "CPcmBufferItem.h"

#include <cstring>

#include "CPageAllocator.h"

CPcmBufferItem::~CPcmBufferItem()
{
    Free();
}

void CPcmBufferItem::Free()
{
    CPageAllocator::Release(m_data, m_allocated);
    m_data = nullptr;
    m_allocated = 0;
    m_valid = 0;
}

bool CPcmBufferItem::Fill(const BYTE* data, DWORD size, ULONGLONG sequence, INT64 position)
{
    if (m_allocated < size) {
        m_valid = 0;
        if (m_data != nullptr && CPageAllocator::ResizeInPlace(m_data, m_allocated, size)) {
            m_allocated = DWORD(CPageAllocator::RoundToPages(size));
        } else {
            // The old bytes are about to be overwritten, so they are freed before the new commit;
            // if that fails, the item is left empty and without memory.
            Free();
            m_data = static_cast<BYTE*>(CPageAllocator::Commit(size));
            if (m_data == nullptr)
                return false;
            m_allocated = DWORD(CPageAllocator::RoundToPages(size));
        }
    }
    if (size > 0)
        std::memcpy(m_data, data, size);
    m_valid = size;
    m_sequence = sequence;
    m_position = position;
    return true;
}
