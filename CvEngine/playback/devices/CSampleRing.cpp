/*
 * Positions count samples and only grow between calls to Allocate; the slot is the position modulo
 * the capacity, and the fill is written minus read. Write advances one count, while Read and
 * ServeDiscard advance the other, so each count has a single storing thread.
 */
#include "CSampleRing.h"

#include <algorithm>
#include <cstring>
#include <new>

BOOL CSampleRing::Allocate(size_t capacitySamples)
{
    try {
        m_data.assign(capacitySamples, 0.0f);
    } catch (const std::bad_alloc&) {
        m_data.clear();
        return FALSE;
    }
    m_written.store(0);
    m_read.store(0);
    return capacitySamples > 0 ? TRUE : FALSE;
}

size_t CSampleRing::GetFree() const
{
    // The acquire pairs with Read's release store: a slot counts as free only after its samples
    // were copied out.
    const std::uint64_t used = m_written.load(std::memory_order_relaxed) - m_read.load(std::memory_order_acquire);
    return m_data.size() - size_t(used);
}

size_t CSampleRing::GetAvailable() const
{
    return size_t(m_written.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed));
}

size_t CSampleRing::Write(const float* samples, size_t count)
{
    const std::uint64_t written = m_written.load(std::memory_order_relaxed);
    count = std::min(count, GetFree());
    const size_t capacity = m_data.size();
    // Also keeps the modulo below from dividing by zero, since an empty ring has no free space.
    if (count == 0)
        return 0;
    const size_t at = size_t(written % capacity);
    // Splits the copy at the ring's end: with capacity 8, written 14 and count 4, at is 6, so two
    // samples go to slots 6 and 7 and two to slots 0 and 1.
    const size_t first = std::min(count, capacity - at);
    std::memcpy(m_data.data() + at, samples, first * sizeof(float));
    std::memcpy(m_data.data(), samples + first, (count - first) * sizeof(float));
    m_written.store(written + count, std::memory_order_release);
    return count;
}

size_t CSampleRing::Read(float* samples, size_t count)
{
    const std::uint64_t read = m_read.load(std::memory_order_relaxed);
    count = std::min(count, GetAvailable());
    const size_t capacity = m_data.size();
    if (count == 0)
        return 0;
    const size_t at = size_t(read % capacity);
    const size_t first = std::min(count, capacity - at);
    std::memcpy(samples, m_data.data() + at, first * sizeof(float));
    std::memcpy(samples + first, m_data.data(), (count - first) * sizeof(float));
    m_read.store(read + count, std::memory_order_release);
    return count;
}

BOOL CSampleRing::ServeDiscard()
{
    const std::uint32_t requests = m_discardRequests.load(std::memory_order_acquire);
    if (requests == m_discardsDone.load(std::memory_order_relaxed))
        return FALSE;
    const std::uint64_t target = m_discardTarget.load(std::memory_order_relaxed);
    // Read may have passed the target already; storing it then would move the position back and
    // replay samples.
    if (target > m_read.load(std::memory_order_relaxed))
        m_read.store(target, std::memory_order_release);
    m_discardsDone.store(requests, std::memory_order_release);
    return TRUE;
}
