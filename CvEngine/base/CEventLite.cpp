/*
 * Ties the event handle's lifetime to the object, which never holds null.
 */
#include "CEventLite.h"

#include <new>

CEventLite::CEventLite() : m_handle(CreateEvent(nullptr, FALSE, FALSE, nullptr))
{
    if (m_handle == nullptr)
        throw std::bad_alloc();
}

CEventLite::~CEventLite()
{
    CloseHandle(m_handle);
}
