#include "CPcmBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

CPcmBuffer::~CPcmBuffer()
{
    for (int i = 0; i < m_items.GetCount(); ++i)
        delete m_items.GetAt(i);
    m_items.RemoveAll();
}

DWORD CPcmBuffer::ReadAt(BYTE*& destination, INT64& position, DWORD& remaining) const
{
    DWORD copied = 0;
    bool found = true;
    // Each piece may lie in any block (blocks from before and after a seek sit side by side),
    // so the scan starts again from the first block after every piece.
    while (remaining > 0 && found) {
        found = false;
        for (int i = 0; i < m_items.GetCount(); ++i) {
            const CPcmBufferItem* item = m_items.GetAt(i);
            if (!item->Holds(position))
                continue;
            const DWORD offset = DWORD(position - item->GetPosition());
            const DWORD take = std::min(remaining, item->GetValidLength() - offset);
            std::memcpy(destination, item->GetData() + offset, take);
            destination += take;
            position += take;
            remaining -= take;
            copied += take;
            found = true;
            break;
        }
    }
    return copied;
}

bool CPcmBuffer::AddBlock(const BYTE* data, DWORD size, INT64 position)
{
    ULONGLONG total = 0;
    CPcmBufferItem* oldest = nullptr;
    for (int i = 0; i < m_items.GetCount(); ++i) {
        CPcmBufferItem* item = m_items.GetAt(i);
        total += item->GetValidLength();
        if (oldest == nullptr || item->GetSequence() < oldest->GetSequence())
            oldest = item;
    }
    const ULONGLONG sequence = m_fillCounter++;
    if (total >= m_capacity && oldest != nullptr)
        return oldest->Fill(data, size, sequence, position);
    auto* item = new (std::nothrow) CPcmBufferItem;
    if (item == nullptr)
        return false;
    if (!item->Fill(data, size, sequence, position)) {
        delete item;
        return false;
    }
    // A full array grows, and a growth without memory empties it: the blocks it listed are
    // kept aside first, so that they are freed rather than lost.
    std::vector<CPcmBufferItem*> listed;
    if (m_items.GetCount() == m_items.GetCapacity()) {
        try {
            for (int i = 0; i < m_items.GetCount(); ++i)
                listed.push_back(m_items.GetAt(i));
        } catch (const std::bad_alloc&) {
            delete item;
            return false;
        }
    }
    if (m_items.Add(item) < 0) {
        for (CPcmBufferItem* lost : listed)
            delete lost;
        delete item;
        return false;
    }
    return true;
}
