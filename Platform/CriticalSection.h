// A recursive lock with the critical-section shape: the owning thread may enter it again and
// must leave it as often as it entered.
#pragma once

#include <mutex>

#include "WinTypes.h"

struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};

inline void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.lock(); }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.unlock(); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->mutex.try_lock() ? TRUE : FALSE; }
