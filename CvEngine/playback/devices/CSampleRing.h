// A single-producer single-consumer ring of float samples between an output thread (the only
// writer) and a sound server's callback thread (the only reader). Neither side ever waits,
// locks or allocates; positions are 64-bit counts published with release and read with
// acquire, so a reader sees every sample written before the count it reads.
//
// The writer may also have the reader drop everything written so far (RequestDiscard): the
// reader drops it at its next ServeDiscard, up to the write count of the request and never
// beyond, so nothing the writer writes after the request is lost, however late the reader
// serves it; the writer sees it served with IsDiscardServed. A stopped stream that starts again
// so plays none of the samples the ring held at the stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "WinTypes.h"

class CSampleRing {
public:
    CSampleRing() = default;

    // Sizes the ring (samples); before either thread uses it. FALSE when memory is short.
    BOOL Allocate(size_t capacitySamples);
    size_t GetCapacity() const { return m_data.size(); }

    // Writer side.
    size_t GetFree() const;
    // Writes up to count samples; returns how many fitted.
    size_t Write(const float* samples, size_t count);
    void RequestDiscard()
    {
        m_discardTarget.store(m_written.load(std::memory_order_relaxed), std::memory_order_relaxed);
        m_discardRequests.fetch_add(1, std::memory_order_release);
    }
    bool IsDiscardServed() const
    {
        return m_discardsDone.load(std::memory_order_acquire) == m_discardRequests.load(std::memory_order_relaxed);
    }
    // Samples written since Allocate.
    std::uint64_t GetWriteCount() const { return m_written.load(std::memory_order_relaxed); }

    // Reader side.
    size_t GetAvailable() const;
    // Reads up to count samples; returns how many were there.
    size_t Read(float* samples, size_t count);
    // Drops what was written up to the last request, when one is pending. TRUE when it did.
    BOOL ServeDiscard();
    // Samples read (or dropped) since Allocate; any thread.
    std::uint64_t GetReadCount() const { return m_read.load(std::memory_order_acquire); }

    CSampleRing(const CSampleRing&) = delete;
    CSampleRing& operator=(const CSampleRing&) = delete;

private:
    std::vector<float> m_data;
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_read{0};
    std::atomic<std::uint64_t> m_discardTarget{0};
    std::atomic<std::uint32_t> m_discardRequests{0};
    std::atomic<std::uint32_t> m_discardsDone{0};
};
