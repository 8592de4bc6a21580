// A single-producer single-consumer ring of float samples between an output thread (the only
// writer) and a sound server's callback thread (the only reader). Neither side ever waits,
// locks or allocates; positions are 64-bit counts published with release and read with
// acquire, so a reader sees every sample written before the count it reads.
//
// The reader may also drop everything written so far (Discard): the writer asks for it with
// RequestDiscard and sees it done with IsDiscardDone, so a stopped stream never plays stale
// samples when it starts again.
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
    void RequestDiscard() { m_discardRequests.fetch_add(1, std::memory_order_acq_rel); }
    bool IsDiscardDone() const
    {
        return m_discardsDone.load(std::memory_order_acquire) == m_discardRequests.load(std::memory_order_acquire);
    }

    // Reader side.
    size_t GetAvailable() const;
    // Reads up to count samples; returns how many were there.
    size_t Read(float* samples, size_t count);
    // Drops everything written so far when a discard was requested. TRUE when it dropped.
    BOOL ServeDiscard();

    CSampleRing(const CSampleRing&) = delete;
    CSampleRing& operator=(const CSampleRing&) = delete;

private:
    std::vector<float> m_data;
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_read{0};
    std::atomic<std::uint32_t> m_discardRequests{0};
    std::atomic<std::uint32_t> m_discardsDone{0};
};
