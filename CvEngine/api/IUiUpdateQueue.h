// The queue through which the engine notifies the front end: every notification is a
// UIUPDATE_MSG record (UiUpdateMsg.h lists the codes). Any thread may post; the front end
// takes the messages on the UI thread, on its 25 ms timer right after ICvEngine::UpdateEngine.
//
// The operations keep this order (outside modules that hold a queue call them by position):
// GetMessageW, then PostMessageW.
#pragma once

#include "UiUpdateMsg.h"
#include "Unknown.h"

// {29D42AA7-EC08-4C1B-B510-82664179DCAB}
constexpr IID IID_IUiUpdateQueue = {0x29D42AA7, 0xEC08, 0x4C1B, {0xB5, 0x10, 0x82, 0x66, 0x41, 0x79, 0xDC, 0xAB}};

class IUiUpdateQueue : public IUnknown {
public:
    // Takes the oldest message: S_OK with its code and value; S_FALSE (outs unchanged) when
    // the queue is empty; E_POINTER for a NULL out. A queue that only forwards (the engine's
    // group) has nothing to take and answers E_FAIL.
    virtual HRESULT GetMessageW(LONG* code, ULONG* value) = 0;
    // Appends (code, value). coalesce 0: dropped when an identical (code, value) pair is still
    // queued; any other value: dropped when any message of that code is still queued, so the
    // first queued value wins. S_OK, also for a dropped message; E_OUTOFMEMORY only when
    // memory for the message cannot be had.
    virtual HRESULT PostMessageW(LONG code, ULONG value, int coalesce) = 0;

protected:
    ~IUiUpdateQueue() = default;
};
