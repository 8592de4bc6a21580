// The engine's UI update queue: it keeps no messages of its own but copies every post into
// each member queue, in the order the members were added, each member applying its own
// coalescing. Members are the library views' queues (the default view's first: the queue the
// front end drains); a view's own posts go to its queue only. The engine answers every request
// for IUiUpdateQueue with the group, so a post through the engine reaches every view.
//
// Threads: any thread may post; members are added on the UI thread. The group posts to its
// members under its own token, so every member receives the posts of all threads in one and
// the same order. Lock order: the group's token, then a member's; a member never calls back.
#pragma once

#include <vector>

#include "CSingleThreadToken.h"
#include "CUiUpdateQueue.h"
#include "CUnknown.h"
#include "IUiUpdateQueue.h"

class CUiUpdateQueueGroup : public CUnknown, public IUiUpdateQueue {
public:
    // outer: the engine (NULL: stand-alone, count 1 for the caller). No members.
    explicit CUiUpdateQueueGroup(IUnknown* outer);
    // Releases every member.
    ~CUiUpdateQueueGroup() override;

    DECLARE_CV_IUNKNOWN
    // IID_IUiUpdateQueue answers the group; everything else goes to CUnknown.
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The group holds no messages: always E_FAIL, outs unchanged.
    HRESULT GetMessageW(LONG* code, ULONG* value) override;
    // PostMessageW with the same arguments on every member. S_OK, or E_OUTOFMEMORY when a
    // member could not take the message (the others still get it).
    HRESULT PostMessageW(LONG code, ULONG value, int coalesce) override;

    // Makes queue a member, holding a reference to the queue object itself (its
    // non-delegating count, so that a queue aggregated into an engine part does not keep the
    // engine alive). S_OK; S_FALSE when it already is a member; E_POINTER for NULL;
    // E_OUTOFMEMORY. Members stay until the group is destroyed.
    HRESULT AddQueue(CUiUpdateQueue* queue);
    size_t GetQueueCount();

    CUiUpdateQueueGroup(const CUiUpdateQueueGroup&) = delete;
    CUiUpdateQueueGroup& operator=(const CUiUpdateQueueGroup&) = delete;

private:
    CSingleThreadToken m_token;
    std::vector<CUiUpdateQueue*> m_members; // one non-delegating reference each
};
