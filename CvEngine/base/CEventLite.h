// An unnamed auto-reset event, initially unsignalled, kept by value inside its owner (not
// reference counted). The owner signals and waits on the handle directly (SetEvent,
// WaitForSingleObject, WaitForMultipleObjects) from any thread.
#pragma once

#include "Event.h"

class CEventLite {
public:
    // Creates the event; throws std::bad_alloc when it cannot be created.
    CEventLite();
    // Closes the event.
    virtual ~CEventLite();

    HANDLE GetHandle() const { return m_handle; }

    CEventLite(const CEventLite&) = delete;
    CEventLite& operator=(const CEventLite&) = delete;

private:
    HANDLE m_handle;
};
