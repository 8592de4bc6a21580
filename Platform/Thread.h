// Threads with waitable handles and the Windows thread priority levels, over std::thread and the
// Linux scheduler.
//
// A thread handle (an HANDLE of Event.h) becomes signalled when the thread procedure has
// returned, so WaitForSingleObject / WaitForMultipleObjects on it wait for the end of the thread.
// CloseHandle on a thread handle never waits: a thread that still runs goes on and is detached;
// it frees its own state when it ends.
//
// Priority levels map onto the scheduler relative to the nice value the process had at start:
// IDLE uses the SCHED_IDLE policy, LOWEST +10, BELOW_NORMAL +5, NORMAL +0, ABOVE_NORMAL -5,
// HIGHEST -10 and TIME_CRITICAL -20 (the top of the ordinary range, like Windows' time-critical
// level inside the normal priority class; never a real-time policy). Lowering a thread's priority
// is always allowed; raising it needs privileges. When the system refuses a level, the thread runs
// on at the priority it has and the level is only recorded (GetThreadPriority returns it,
// IsThreadPriorityInEffect tells the difference).
#pragma once

#include "Event.h"
#include "WinTypes.h"

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
// GetThreadPriority's answer for a handle that is not a thread.
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// GetExitCodeThread's answer while the thread runs.
constexpr DWORD STILL_ACTIVE = 259;

// A thread procedure: runs on the new thread with the context given at start; its result becomes
// the thread's exit code.
using CV_THREAD_PROC = unsigned (*)(void* context);

// Starts proc(context) on a new thread with a default stack, running at once. The priority level
// is applied by the new thread itself before proc runs. Returns the thread handle (to be closed
// with CloseHandle) and, when threadId is not NULL, the thread's system id; NULL (and *threadId
// 0) when proc is NULL, the level is not one of the THREAD_PRIORITY_ values or the system cannot
// start a thread.
HANDLE BeginThread(CV_THREAD_PROC proc, void* context, int priority, DWORD* threadId);

// Records the level and applies it to the running thread where the system allows it. TRUE when
// the level was recorded (also when the system refused it, see above); FALSE for a handle that
// is not a thread or a value that is not one of the THREAD_PRIORITY_ levels.
BOOL SetThreadPriority(HANDLE thread, int priority);
// The recorded level; THREAD_PRIORITY_ERROR_RETURN for a handle that is not a thread.
int GetThreadPriority(HANDLE thread);
// TRUE when the recorded level is the one the system runs the thread at; FALSE when the system
// refused it, the thread has not yet applied it, or the handle is not a thread.
BOOL IsThreadPriorityInEffect(HANDLE thread);

// STILL_ACTIVE while the thread runs, then the procedure's result. FALSE for a handle that is not
// a thread or a NULL exitCode.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// The system id of the calling thread.
DWORD GetCurrentThreadId();
