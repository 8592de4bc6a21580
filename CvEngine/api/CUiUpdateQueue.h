// A FIFO of UIUPDATE_MSG under its own lock, aggregated into the object that owns it (each
// library view owns one; the default view's queue is the one the front end drains). The
// FIFO has no bound: a queue that is not drained grows, but coalescing keeps duplicates of a
// queued (code, value) pair from accumulating. Counts of the queued pairs and codes make the
// coalescing test take the same time however long the queue is.
//
// Threads: any thread may post; the reader is the UI thread. The queue's token guards the
// FIFO and is taken alone (the group takes it under its own token, never the reverse).
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "CSingleThreadToken.h"
#include "CUnknown.h"
#include "IUiUpdateQueue.h"

class CUiUpdateQueue : public CUnknown, public IUiUpdateQueue {
public:
    // outer: the owning object, or NULL for a stand-alone queue (count 1 for the caller).
    explicit CUiUpdateQueue(IUnknown* outer);
    ~CUiUpdateQueue() override;

    DECLARE_CV_IUNKNOWN

    // IID_IUiUpdateQueue answers the queue; everything else goes to CUnknown.
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetMessageW(LONG* code, ULONG* value) override;
    HRESULT PostMessageW(LONG code, ULONG value, int coalesce) override;

    // Messages queued now.
    size_t GetCount();

    // A copy would share the outer object and hold the messages twice.
    CUiUpdateQueue(const CUiUpdateQueue&) = delete;
    CUiUpdateQueue& operator=(const CUiUpdateQueue&) = delete;

private:
    static std::uint64_t PairKey(LONG code, ULONG value)
    {
        return (std::uint64_t(std::uint32_t(code)) << 32) | value;
    }

    CSingleThreadToken m_token;
    std::deque<UIUPDATE_MSG> m_messages; // oldest first
    // The (code, value) pairs queued (each at most once: a queued pair is never appended again)
    // and how many queued messages have each code.
    std::unordered_set<std::uint64_t> m_queuedPairs;
    std::unordered_map<LONG, std::uint32_t> m_queuedCodes;
    void ForgetCode(LONG code);
};
