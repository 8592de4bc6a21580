// A worker thread started with a priority between 0 and 1 (MapThreadPriority), and the start of
// a thread nobody waits for.
//
// A CCVThread is started, waited for and closed by its one owning thread; it holds no lock.
// Closing the handle (CloseHandle, the destructor, a second Start) never waits and never stops
// the thread: a thread that still runs goes on without a handle. Owners that must outlive their
// worker signal its stop event and join it with WaitTimeout before they go.
//
// Every thread started here counts itself in the engine module's live count
// (ModuleLiveCount.h) from its start until its procedure has returned, so the engine's
// shut-down can tell when its workers are gone.
#pragma once

#include "CCVBase.h"
#include "Thread.h"

class CCVThread : public CCVBase {
public:
    // No handle.
    CCVThread();
    // Closes the handle if there is one; does not wait for the thread.
    ~CCVThread() override;

    // Closes a handle left from an earlier start (that thread runs on), starts proc(context) on a
    // new thread at MapThreadPriority(priority) and keeps its handle. 0, or -1 when the thread
    // could not be started (no handle is kept then) or proc is NULL.
    int Start(CV_THREAD_PROC proc, void* context, double priority);

    // Waits without limit for the thread to end: WAIT_OBJECT_0, or WAIT_FAILED without a handle.
    DWORD Wait();
    // TRUE when the thread has ended or ends within the time (at once when it has already
    // ended); FALSE on time-out or without a handle.
    BOOL WaitTimeout(DWORD milliseconds);

    // Closes the handle and sets it to NULL.
    void CloseHandle();

    // NULL when no thread was started or after CloseHandle. The owner may wait on it.
    HANDLE GetHandle() const { return m_handle; }

    CCVThread(const CCVThread&) = delete;
    CCVThread& operator=(const CCVThread&) = delete;

private:
    HANDLE m_handle = nullptr;
};

// Starts proc(context) at MapThreadPriority(priority) and forgets the thread: for jobs that run
// to their end and report through other channels (imports, folder watcher, clean-up). 0, or -1
// when the thread could not be started or proc is NULL.
int StartDetachedThread(CV_THREAD_PROC proc, void* context, double priority);
