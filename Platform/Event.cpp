#include "Event.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>

#include "WaitObject.h"

namespace CvPlatform {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> DeadlineFor(DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

} // namespace

void WaitObject::Set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_manualReset) {
        m_signalled = true;
        // Notified under the lock: a waiter that wakes and closes the handle cannot free the
        // condition variable while it is still being notified.
        m_cv.notify_all();
        for (MultiWaiter* w : m_waiters) {
            std::lock_guard<std::mutex> wl(w->mutex);
            w->notified = true;
            w->cv.notify_one();
        }
        return;
    }
    // Auto-reset: the signal goes to one blocked waiter at once, so that it cannot be merged
    // with a signal that follows before the waiter runs.
    if (m_blocked > m_released) {
        ++m_released;
        m_cv.notify_all(); // every blocked thread looks; exactly m_released of them leave
        return;
    }
    for (MultiWaiter* w : m_waiters) {
        std::lock_guard<std::mutex> wl(w->mutex);
        if (w->done || w->granted != nullptr)
            continue;
        w->granted = this;
        w->notified = true;
        w->cv.notify_one();
        return;
    }
    m_signalled = true;
}

void WaitObject::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool WaitObject::TryConsumeLocked()
{
    if (!m_signalled)
        return false;
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

DWORD WaitObject::Wait(DWORD milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (TryConsumeLocked())
        return WAIT_OBJECT_0;
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    const auto deadline = DeadlineFor(milliseconds);
    if (m_manualReset) {
        auto ready = [this] { return m_signalled; };
        if (!deadline)
            m_cv.wait(lock, ready);
        else if (!m_cv.wait_until(lock, *deadline, ready))
            return WAIT_TIMEOUT;
        return WAIT_OBJECT_0;
    }
    ++m_blocked;
    auto ready = [this] { return m_released > 0 || m_signalled; };
    bool woken = true;
    if (!deadline)
        m_cv.wait(lock, ready);
    else
        woken = m_cv.wait_until(lock, *deadline, ready);
    --m_blocked;
    if (!woken)
        return WAIT_TIMEOUT;
    if (m_released > 0)
        --m_released;
    else
        m_signalled = false;
    return WAIT_OBJECT_0;
}

namespace {

class EventObject final : public WaitObject {
public:
    EventObject(bool manualReset, bool signalled) : WaitObject(Kind::Event, manualReset, signalled) {}
};

void Unregister(WaitObject* const* objects, DWORD count, MultiWaiter* waiter)
{
    for (DWORD i = 0; i < count; ++i) {
        std::lock_guard<std::mutex> lock(objects[i]->m_mutex);
        auto& list = objects[i]->m_waiters;
        // The same handle may appear twice in the array: remove one entry per registration.
        auto it = std::find(list.begin(), list.end(), waiter);
        if (it != list.end())
            list.erase(it);
    }
}

} // namespace

} // namespace CvPlatform

using namespace CvPlatform;

HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const WCHAR* name)
{
    if (security != nullptr || name != nullptr)
        return nullptr;
    auto* event = new (std::nothrow) EventObject(manualReset != FALSE, initialState != FALSE);
    return static_cast<HANDLE>(static_cast<WaitObject*>(event));
}

BOOL SetEvent(HANDLE event)
{
    WaitObjectRef obj(event);
    if (!obj || obj->GetKind() != WaitObject::Kind::Event)
        return FALSE;
    obj->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    WaitObjectRef obj(event);
    if (!obj || obj->GetKind() != WaitObject::Kind::Event)
        return FALSE;
    obj->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    WaitObjectRef obj(handle);
    if (!obj)
        return WAIT_FAILED;
    return obj->Wait(milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (waitAll || handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS)
        return WAIT_FAILED;
    WaitObject* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = FromHandle(handles[i]);
        if (objects[i] == nullptr)
            return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i)
        objects[i]->AddRef();

    // Registered before the first look, so a signal that comes between a look at an object
    // and the wait below still wakes this thread.
    MultiWaiter waiter;
    for (DWORD i = 0; i < count; ++i) {
        std::lock_guard<std::mutex> lock(objects[i]->m_mutex);
        objects[i]->m_waiters.push_back(&waiter);
    }

    const auto deadline = DeadlineFor(milliseconds);
    DWORD result = WAIT_TIMEOUT;
    WaitObject* taken = nullptr; // the object whose signal the result stands for
    for (;;) {
        bool found = false;
        for (DWORD i = 0; i < count && !found; ++i) {
            std::lock_guard<std::mutex> lock(objects[i]->m_mutex);
            if (objects[i]->TryConsumeLocked()) {
                result = WAIT_OBJECT_0 + i;
                taken = objects[i];
                found = true;
            }
        }
        if (found)
            break;
        std::unique_lock<std::mutex> lock(waiter.mutex);
        auto notified = [&waiter] { return waiter.notified; };
        bool woken = true;
        if (!deadline)
            waiter.cv.wait(lock, notified);
        else
            woken = waiter.cv.wait_until(lock, *deadline, notified);
        waiter.notified = false;
        if (waiter.granted != nullptr || !woken)
            break; // a signal handed over, or timed out
    }
    // From here on no signal is handed to this waiter. One that was handed over while it
    // found another signal goes back to its object, so no signal is lost.
    WaitObject* granted = nullptr;
    {
        std::lock_guard<std::mutex> lock(waiter.mutex);
        waiter.done = true;
        granted = waiter.granted;
    }
    if (granted != nullptr && taken == nullptr) {
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i] == granted) {
                result = WAIT_OBJECT_0 + i;
                break;
            }
        }
    } else if (granted != nullptr) {
        granted->Set();
    }

    Unregister(objects, count, &waiter);
    for (DWORD i = 0; i < count; ++i)
        objects[i]->Release();
    return result;
}

BOOL CloseHandle(HANDLE handle)
{
    WaitObject* obj = FromHandle(handle);
    if (obj == nullptr)
        return FALSE;
    obj->OnClose();
    obj->Release();
    return TRUE;
}
