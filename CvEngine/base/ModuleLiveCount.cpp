/*
 * Keeps one process-wide count under a mutex and wakes waiters each time it is lowered.
 */
#include "ModuleLiveCount.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct LiveCount {
    std::mutex mutex;
    std::condition_variable changed;
    LONG count = 0;
};

// Never destroyed: worker threads may still lower the count while the process exits.
LiveCount& Count()
{
    static LiveCount* count = new LiveCount();
    return *count;
}

} // namespace

LONG ModuleLiveCountLock()
{
    LiveCount& c = Count();
    std::lock_guard<std::mutex> lock(c.mutex);
    return ++c.count;
}

LONG ModuleLiveCountUnlock()
{
    LiveCount& c = Count();
    std::lock_guard<std::mutex> lock(c.mutex);
    const LONG n = --c.count;
    // Waiters may have different limits, so all are woken and each tests its own. Raising the
    // count needs no wake-up, since it cannot bring the count down to a limit.
    c.changed.notify_all();
    return n;
}

LONG ModuleLiveCountGet()
{
    LiveCount& c = Count();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.count;
}

BOOL ModuleLiveCountWaitAtMost(LONG limit, DWORD milliseconds)
{
    LiveCount& c = Count();
    std::unique_lock<std::mutex> lock(c.mutex);
    // The predicate is tested before the first sleep and after every wake-up, so 0 milliseconds is
    // a plain check and spurious wake-ups do not end the wait.
    return c.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return c.count <= limit; })
               ? TRUE
               : FALSE;
}
