// An unnamed auto-reset event, initially unsignalled, that a worker's owner sets to wake or stop
// the worker. Set and the waits may be called from any thread.
#pragma once

#include "CCVBase.h"
#include "Event.h"

class CCVEvent : public CCVBase {
public:
    // Creates the event; throws std::bad_alloc when it cannot be created.
    CCVEvent();
    // Closes the event.
    ~CCVEvent() override;

    // SetEvent: TRUE on success.
    BOOL Set();
    // Waits at most 10 ms: WAIT_OBJECT_0 when signalled (which resets the event), else
    // WAIT_TIMEOUT. For threads that poll their stop event between short pieces of work.
    DWORD WaitShort();

    // For waits with other time-outs or on several handles at once.
    HANDLE GetHandle() const { return m_handle; }

    CCVEvent(const CCVEvent&) = delete;
    CCVEvent& operator=(const CCVEvent&) = delete;

private:
    HANDLE m_handle;
};
