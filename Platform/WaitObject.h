// Private to the platform layer: the waitable object behind every HANDLE that Event.h and
// Thread.h hand out. An object is signalled or not; a manual-reset object stays signalled until
// it is reset, an auto-reset object is reset by the one wait that consumes the signal.
//
// Signals of an auto-reset object (the semantics of the engine's original platform): a signal
// releases exactly one waiter that is blocked at that moment, handed over at once, so a second
// signal right after it finds the object unsignalled and sets it (or releases a second blocked
// waiter); a signal with no blocked waiter leaves the object set, and a signal while it is set
// is not counted.
//
// Invariants:
// - m_signalled, m_blocked, m_released and m_waiters are guarded by m_mutex.
// - m_released <= m_blocked: a signal is handed to a single waiter only while more of them are
//   blocked than have been handed one.
// - Lock order: an object's m_mutex before a multi-object waiter's mutex; a waiter never takes an
//   object's mutex while holding its own (see WaitForMultipleObjects in Event.cpp).
// - The object is reference counted: CloseHandle drops the handle's reference, and every call
//   that works on a handle holds a reference of its own for its duration, so closing a handle
//   while another thread waits on it or signals it leaves that call safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Event.h"

namespace CvPlatform {

class WaitObject;

// One thread waiting on several objects at once; each object it waits on lists it and notifies
// it when signalled.
// An auto-reset object that finds such a waiter blocked hands its signal to it directly
// (granted), as it does for a thread blocked in a single wait.
struct MultiWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool notified = false;           // guarded by mutex
    WaitObject* granted = nullptr;   // guarded by mutex: the object whose signal it was given
    bool done = false;               // guarded by mutex: takes no more signals
};

class WaitObject {
public:
    enum class Kind { Event, Thread };

    WaitObject(Kind kind, bool manualReset, bool signalled)
        : m_kind(kind), m_manualReset(manualReset), m_signalled(signalled) {}
    virtual ~WaitObject() = default;

    Kind GetKind() const { return m_kind; }

    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // Called by CloseHandle before it drops the handle's reference.
    virtual void OnClose() {}

    void Set();
    void Reset();
    // WAIT_OBJECT_0 or WAIT_TIMEOUT.
    DWORD Wait(DWORD milliseconds);

    // With m_mutex held: takes the signal when there is one (an auto-reset object is reset).
    bool TryConsumeLocked();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<MultiWaiter*> m_waiters;

    WaitObject(const WaitObject&) = delete;
    WaitObject& operator=(const WaitObject&) = delete;

private:
    const Kind m_kind;
    const bool m_manualReset;
    bool m_signalled;
    int m_blocked = 0;  // auto-reset: threads blocked in Wait
    int m_released = 0; // auto-reset: signals handed to blocked threads that have not taken them
    std::atomic<int> m_refs{1};
};

// The object behind a handle, or NULL for NULL and INVALID_HANDLE_VALUE.
inline WaitObject* FromHandle(HANDLE h)
{
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    return static_cast<WaitObject*>(h);
}

// Holds a reference on a handle's object for the duration of one call.
class WaitObjectRef {
public:
    explicit WaitObjectRef(HANDLE h) : m_p(FromHandle(h))
    {
        if (m_p)
            m_p->AddRef();
    }
    ~WaitObjectRef()
    {
        if (m_p)
            m_p->Release();
    }
    WaitObject* operator->() const { return m_p; }
    WaitObject* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    WaitObjectRef(const WaitObjectRef&) = delete;
    WaitObjectRef& operator=(const WaitObjectRef&) = delete;

private:
    WaitObject* m_p;
};

} // namespace CvPlatform
