// Interlocked operations on 32-bit counts shared between threads (sequentially consistent).
#pragma once

#include <atomic>

#include "WinTypes.h"

// fetch_add returns the old count, so 1 is added to give the new one.
inline LONG InterlockedIncrement(LONG* p) { return std::atomic_ref<LONG>(*p).fetch_add(1) + 1; }
inline LONG InterlockedDecrement(LONG* p) { return std::atomic_ref<LONG>(*p).fetch_sub(1) - 1; }
inline LONG InterlockedExchange(LONG* p, LONG v) { return std::atomic_ref<LONG>(*p).exchange(v); }
inline LONG InterlockedExchangeAdd(LONG* p, LONG v) { return std::atomic_ref<LONG>(*p).fetch_add(v); }
inline LONG InterlockedCompareExchange(LONG* p, LONG exchange, LONG comparand)
{
    // On failure this stores the value found into comparand; on success they are equal, so either
    // way the previous value is returned.
    std::atomic_ref<LONG>(*p).compare_exchange_strong(comparand, exchange);
    return comparand;
}
inline LONG InterlockedRead(LONG* p) { return std::atomic_ref<LONG>(*p).load(); }
