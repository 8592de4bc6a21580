/*
 * Wraps one auto-reset event handle; the constructor throws when it gets none, so the other
 * methods use the handle unchecked.
 */
#include "CCVEvent.h"

#include <new>

namespace {
constexpr DWORD kWaitShortMilliseconds = 10;
}

CCVEvent::CCVEvent() : m_handle(CreateEvent(nullptr, FALSE, FALSE, nullptr))
{
    if (m_handle == nullptr)
        throw std::bad_alloc();
}

CCVEvent::~CCVEvent()
{
    CloseHandle(m_handle);
}

BOOL CCVEvent::Set()
{
    return SetEvent(m_handle);
}

DWORD CCVEvent::WaitShort()
{
    return WaitForSingleObject(m_handle, kWaitShortMilliseconds);
}
