// Waitable handles with the event semantics the engine's workers were designed on: unnamed
// auto-reset and manual-reset events over a mutex and a condition variable, waits with a
// time-out in milliseconds, and a wait for the first of several handles. Thread handles
// (Thread.h) are waitable through the same calls: they become signalled when the thread ends.
//
// Every call may be made from any thread. A handle stays usable until CloseHandle; closing a
// handle while another thread still waits on it or signals it is safe for that other call (the
// object lives until the last call that uses it returns), but the handle value must not be used
// again afterwards.
#pragma once

#include "WinTypes.h"

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1));

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A new unnamed event, signalled when initialState is TRUE. A manual-reset event stays
// signalled until ResetEvent and releases every waiter; an auto-reset event releases exactly one
// wait and is unsignalled again: a signal while threads are blocked on it goes to one of them at
// once (a second signal right after it releases another or leaves the event set), a signal with
// no thread blocked leaves it set, and a signal while it is set is not counted. security must be NULL and name NULL (there are no named or
// shared events here); NULL result when either is given or the event cannot be allocated.
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const WCHAR* name);

// Signal / unsignal an event. FALSE for NULL, INVALID_HANDLE_VALUE or a handle that is not an
// event (a thread handle).
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until the handle is signalled (WAIT_OBJECT_0; an auto-reset event is reset by this wait)
// or milliseconds have passed (WAIT_TIMEOUT); INFINITE waits without limit and 0 only tests.
// WAIT_FAILED for NULL or INVALID_HANDLE_VALUE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits until any of the count handles is signalled and returns WAIT_OBJECT_0 + its index (the
// lowest index when several are signalled; only that one's signal is consumed), or WAIT_TIMEOUT.
// WAIT_FAILED when count is 0 or above MAXIMUM_WAIT_OBJECTS, handles is NULL, a handle is NULL
// or INVALID_HANDLE_VALUE, or waitAll is TRUE (waiting for all handles at once is not offered:
// no caller needs it).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Drops the handle: an event or a thread handle (a running thread goes on without it).
// FALSE for NULL or INVALID_HANDLE_VALUE.
BOOL CloseHandle(HANDLE handle);
