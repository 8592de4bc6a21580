// The engine's UI update queue: a queue of its own (what the engine manager reads through
// IUiUpdateQueue) that copies every posted message into each member queue as well, each queue
// applying its own coalescing. Members are the display lists' queues; a member's own posts stay
// in that member.
//
// Threads: any thread may post; members are added and removed on the UI thread. The member
// list has its own lock, taken alone (never while a member's lock is held).
#pragma once

#include <vector>

#include "CSingleThreadToken.h"
#include "CUiUpdateQueue.h"

class CUiUpdateQueueGroup : public CUiUpdateQueue {
public:
    explicit CUiUpdateQueueGroup(IUnknown* outer);
    ~CUiUpdateQueueGroup() override;

    // Posts to the group's own queue, then to every member; the first failure is returned,
    // every member is still posted to.
    HRESULT PostMessageW(LONG code, ULONG value, int coalesce) override;

    // Holds a reference to queue as a member: S_OK; S_FALSE when it already is one;
    // E_POINTER for NULL; E_OUTOFMEMORY.
    HRESULT AddQueue(IUiUpdateQueue* queue);
    // Drops the member: S_OK, or S_FALSE when it was none.
    HRESULT RemoveQueue(IUiUpdateQueue* queue);
    size_t GetQueueCount();

private:
    CSingleThreadToken m_membersToken;
    std::vector<IUiUpdateQueue*> m_members; // one reference each
};
