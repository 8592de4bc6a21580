// The engine module's live count: how many objects and worker threads of the engine are alive.
// The engine object counts itself for its lifetime; every worker thread started through
// CCVThread::Start or StartDetachedThread counts itself from the moment it is started until
// its procedure has returned. The engine's shut-down waits until only the engine object is
// left, and its final release frees no part while a counted worker may still use one.
//
// Threads: every function may be called from any thread (the count is changed under one
// process-wide mutex, so a waiter never misses the last unlock).
#pragma once

#include "WinTypes.h"

// Raise and lower the count; each returns the new count.
LONG ModuleLiveCountLock();
LONG ModuleLiveCountUnlock();
LONG ModuleLiveCountGet();
// Waits until the count is at most limit: TRUE when it is (at once or within milliseconds),
// FALSE when the time ran out first.
BOOL ModuleLiveCountWaitAtMost(LONG limit, DWORD milliseconds);
