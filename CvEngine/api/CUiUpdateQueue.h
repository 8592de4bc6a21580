// A FIFO of UIUPDATE_MSG under its own lock, aggregated into the object that owns it (a display
// list owns one; the engine's queue group is one with members). Posting from any thread; the
// reader is the UI thread.
//
// The queue holds at most kMaxMessages: a front end that stops reading must not make the
// engine grow it without bound; a post beyond that fails with E_OUTOFMEMORY.
#pragma once

#include <deque>

#include "CSingleThreadToken.h"
#include "CUnknown.h"
#include "IUiUpdateQueue.h"

class CUiUpdateQueue : public CUnknown, public IUiUpdateQueue {
public:
    static constexpr size_t kMaxMessages = 65536;

    // outer: the owning object, or NULL for a stand-alone queue (count 1 for the caller).
    explicit CUiUpdateQueue(IUnknown* outer);
    ~CUiUpdateQueue() override;

    DECLARE_CV_IUNKNOWN

    // IID_IUiUpdateQueue answers the queue; everything else goes to CUnknown.
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT PostMessageW(LONG code, ULONG value, int coalesce) override;
    HRESULT GetMessageW(UIUPDATE_MSG* msg) override;

    // Messages queued now.
    size_t GetCount();

    CUiUpdateQueue(const CUiUpdateQueue&) = delete;
    CUiUpdateQueue& operator=(const CUiUpdateQueue&) = delete;

private:
    CSingleThreadToken m_token;
    std::deque<UIUPDATE_MSG> m_messages;
};
