// The component files' growable array of pointer-sized items (pointers to records, or small
// values) in whole pages of memory. It never owns what its items point to: an owner walks the
// array, deletes its records and only then empties it; the destructor frees the block only.
//
// Growth: Add and InsertAt grow the block by 10 items when it is full, in place where the
// pages after it are free, else by moving the items to a new block. When no block can be had
// the array is emptied (count and capacity 0) and the adding call reports -1: a failed growth
// never leaves a capacity without a block behind it.
//
// Allocator: the page allocator; tests pass one that fails on demand.
//
// Threads: none of its own; one thread uses an instance at a time.
#pragma once

#include <climits>
#include <cstring>
#include <type_traits>

#include "CPageAllocator.h"

template <class T, class Allocator = CPageAllocator>
class CArrayEx {
    static_assert(sizeof(T) <= sizeof(void*) && std::is_trivially_copyable_v<T>,
                  "CArrayEx holds pointer-sized plain values");

public:
    static constexpr int kGrowBy = 10;

    CArrayEx() = default;
    ~CArrayEx() { RemoveAll(); }
    CArrayEx(const CArrayEx&) = delete;
    CArrayEx& operator=(const CArrayEx&) = delete;

    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }

    // The item when 0 <= index < count, else a value of all zero bits (NULL for pointers); the
    // block is not touched then.
    T GetAt(int index) const
    {
        if (index < 0 || index >= m_count)
            return T{};
        return m_data[index];
    }

    // Stores value only when 0 <= index < count; returns index either way.
    int SetAt(int index, T value)
    {
        if (index >= 0 && index < m_count)
            m_data[index] = value;
        return index;
    }

    // Appends value: the new item's index, or -1 when the block could not grow (the array is
    // then empty).
    int Add(T value)
    {
        if (m_count == m_capacity && !Grow())
            return -1;
        m_data[m_count] = value;
        return m_count++;
    }

    // Stores value at index, moving the items from index on up by one; at or past the count it
    // appends as Add. The index of the new item, or -1 for a negative index or a failed growth
    // (the array is then empty).
    int InsertAt(int index, T value)
    {
        if (index < 0)
            return -1;
        if (index >= m_count)
            return Add(value);
        if (m_count + 1 > m_capacity && !Grow())
            return -1;
        std::memmove(&m_data[index + 1], &m_data[index], size_t(m_count - index) * sizeof(T));
        m_data[index] = value;
        ++m_count;
        return index;
    }

    // Makes the block hold newCapacity items: at most 0 empties the array. The block is resized
    // in place when it can be; otherwise a new one takes min(newCapacity, count) items and the
    // old one is freed. The count is cut to newCapacity when larger. False (and the array
    // emptied) when no block of that size can be had.
    bool SetSize(int newCapacity)
    {
        if (newCapacity <= 0) {
            RemoveAll();
            return true;
        }
        const size_t newBytes = size_t(newCapacity) * sizeof(T);
        if (m_data != nullptr && Allocator::ResizeInPlace(m_data, Bytes(m_capacity), newBytes)) {
            m_capacity = newCapacity;
            if (m_count > newCapacity)
                m_count = newCapacity;
            return true;
        }
        T* block = static_cast<T*>(Allocator::Commit(newBytes));
        if (block == nullptr) {
            RemoveAll();
            return false;
        }
        const int keep = m_count < newCapacity ? m_count : newCapacity;
        if (keep > 0)
            std::memcpy(block, m_data, size_t(keep) * sizeof(T));
        Allocator::Release(m_data, Bytes(m_capacity));
        m_data = block;
        m_capacity = newCapacity;
        m_count = keep;
        return true;
    }

    // Frees the block: count and capacity 0.
    void RemoveAll()
    {
        Allocator::Release(m_data, Bytes(m_capacity));
        m_data = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

private:
    static size_t Bytes(int items) { return size_t(items) * sizeof(T); }

    bool Grow()
    {
        if (m_count > INT_MAX - kGrowBy) {
            RemoveAll();
            return false;
        }
        return SetSize(m_count + kGrowBy);
    }

    int m_count = 0;
    T* m_data = nullptr;
    int m_capacity = 0;
};
