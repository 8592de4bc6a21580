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
    m_signalled = true;
    // Notified under the lock: a waiter that wakes and closes the handle cannot free the
    // condition variable while it is still being notified.
    if (m_manualReset)
        m_cv.notify_all();
    else
        m_cv.notify_one();
    for (MultiWaiter* w : m_waiters) {
        std::lock_guard<std::mutex> wl(w->mutex);
        w->notified = true;
        w->cv.notify_one();
    }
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
    auto ready = [this] { return m_signalled; };
    const auto deadline = DeadlineFor(milliseconds);
    if (!deadline)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_until(lock, *deadline, ready))
        return WAIT_TIMEOUT;
    TryConsumeLocked();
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
    for (;;) {
        bool found = false;
        for (DWORD i = 0; i < count && !found; ++i) {
            std::lock_guard<std::mutex> lock(objects[i]->m_mutex);
            if (objects[i]->TryConsumeLocked()) {
                result = WAIT_OBJECT_0 + i;
                found = true;
            }
        }
        if (found)
            break;
        std::unique_lock<std::mutex> lock(waiter.mutex);
        auto notified = [&waiter] { return waiter.notified; };
        if (!deadline)
            waiter.cv.wait(lock, notified);
        else if (!waiter.cv.wait_until(lock, *deadline, notified))
            break; // timed out with nothing signalled
        waiter.notified = false;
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
