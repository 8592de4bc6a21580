// The engine module's live count: the engine object and the worker threads that must end
// before the engine shuts down count themselves here, and the shut-down waits until only the
// engine itself is left.
#pragma once

#include "WinTypes.h"

class CCvEngineApp {
public:
    // Interlocked increment and decrement; return the new count.
    static LONG LockModule();
    static LONG UnlockModule();
    static LONG GetLockCount();
};
