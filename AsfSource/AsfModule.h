// The component server's module state: how many of its objects are alive and how many locks
// its class factories hold, which DllCanUnloadNow answers from. Every object of the server
// counts itself from its constructor to its destructor.
//
// Threads: any (atomic counts); the objects may be released on a writer's thread.
#pragma once

#include "WinTypes.h"

namespace AsfModule {

void ObjectCreated();
void ObjectDestroyed();
void Lock(bool lock);
// True when no object and no lock is alive.
bool CanUnload();
LONG GetObjectCount();

// A failure that has no caller to report to (tag edits that cannot be written while an object
// is released): one line on the process's standard error, or to the sink a test installs.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
using LogSink = void (*)(const char* line);
// Replaces the sink (NULL: standard error again); returns the previous one.
LogSink SetLogSink(LogSink sink);

// Counts an object of the server while it exists.
class CObjectCounter {
public:
    CObjectCounter() { ObjectCreated(); }
    ~CObjectCounter() { ObjectDestroyed(); }
    CObjectCounter(const CObjectCounter&) : CObjectCounter() {}
    CObjectCounter& operator=(const CObjectCounter&) = default;
};

} // namespace AsfModule
