/*
 * Forwards each posted message to the member queues, which coalesce it by their own contents. The
 * group stores no messages, so reading from it fails. Its token guards the member list and stays
 * held while posting, with each queue's own token taken inside it.
 */
#include "CUiUpdateQueueGroup.h"

#include <algorithm>
#include <new>

CUiUpdateQueueGroup::CUiUpdateQueueGroup(IUnknown* outer) : CUnknown(outer) {}

CUiUpdateQueueGroup::~CUiUpdateQueueGroup()
{
    // The list is moved out first so that the releases, which may destroy queues, run without the
    // token.
    std::vector<CUiUpdateQueue*> members;
    {
        CSingleThreadLock lock(&m_token);
        members.swap(m_members);
    }
    for (CUiUpdateQueue* queue : members)
        queue->NondelegatingRelease();
}

HRESULT CUiUpdateQueueGroup::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUiUpdateQueue))
        return FinishQI(static_cast<IUiUpdateQueue*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

HRESULT CUiUpdateQueueGroup::GetMessageW(LONG*, ULONG*)
{
    return E_FAIL;
}

HRESULT CUiUpdateQueueGroup::PostMessageW(LONG code, ULONG value, int coalesce)
{
    HRESULT result = S_OK;
    CSingleThreadLock lock(&m_token);
    for (CUiUpdateQueue* queue : m_members) {
        const HRESULT hr = queue->PostMessageW(code, value, coalesce);
        // Keeps the first failure, but the remaining queues still get the message.
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT CUiUpdateQueueGroup::AddQueue(CUiUpdateQueue* queue)
{
    if (queue == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_token);
    if (std::find(m_members.begin(), m_members.end(), queue) != m_members.end())
        return S_FALSE;
    try {
        m_members.push_back(queue);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Taken only after the insertion succeeded, so a failure has nothing to undo. The reference is
    // on the queue itself, not on its outer object; the destructor releases it the same way.
    queue->NondelegatingAddRef();
    return S_OK;
}

size_t CUiUpdateQueueGroup::GetQueueCount()
{
    CSingleThreadLock lock(&m_token);
    return m_members.size();
}
