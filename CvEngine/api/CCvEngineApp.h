// The engine module's live count: the engine object counts itself for its lifetime and every
// engine worker thread counts itself while it runs (CCVThread does it for every thread it
// starts). A count of 1 means that only the engine object is alive. The count itself lives in
// the base library (ModuleLiveCount.h), below the thread start; this class is the engine's
// name for it.
#pragma once

#include "WinTypes.h"

class CCvEngineApp {
public:
    virtual ~CCvEngineApp() = default;

    // Interlocked increment and decrement; return the new count.
    static LONG LockModule();
    static LONG UnlockModule();
    static LONG GetLockCount();
    // TRUE when the count is at most limit within milliseconds (at once when it already is).
    static BOOL WaitForLockCount(LONG limit, DWORD milliseconds);
};
