// The queue through which the engine notifies the front end. Any thread may post; the front
// end takes the messages on its timer.
#pragma once

#include "UiUpdateMsg.h"
#include "Unknown.h"

// {29D42AA7-EC08-4C1B-B510-82664179DCAB}
constexpr IID IID_IUiUpdateQueue = {0x29D42AA7, 0xEC08, 0x4C1B, {0xB5, 0x10, 0x82, 0x66, 0x41, 0x79, 0xDC, 0xAB}};

class IUiUpdateQueue : public IUnknown {
public:
    // Appends (code, value). coalesce 0 (UIUPDATE_COALESCE_PAIR): dropped when an identical
    // (code, value) pair is still queued; 1 (UIUPDATE_COALESCE_CODE): dropped when any message
    // of that code is still queued, so the first value wins. Any other coalesce value queues
    // the message unconditionally. S_OK (a dropped message is no failure); E_OUTOFMEMORY when
    // the queue is full.
    virtual HRESULT PostMessageW(LONG code, ULONG value, int coalesce) = 0;
    // Takes the oldest message into *msg: S_OK, or S_FALSE (msg untouched) when the queue is
    // empty; E_POINTER for NULL.
    virtual HRESULT GetMessageW(UIUPDATE_MSG* msg) = 0;

protected:
    ~IUiUpdateQueue() = default;
};
