#include "CUiUpdateQueueGroup.h"

#include <algorithm>
#include <new>

CUiUpdateQueueGroup::CUiUpdateQueueGroup(IUnknown* outer) : CUiUpdateQueue(outer) {}

CUiUpdateQueueGroup::~CUiUpdateQueueGroup()
{
    for (IUiUpdateQueue* q : m_members)
        q->Release();
}

HRESULT CUiUpdateQueueGroup::PostMessageW(LONG code, ULONG value, int coalesce)
{
    HRESULT result = CUiUpdateQueue::PostMessageW(code, value, coalesce);
    // Copy the list so that no member's lock is taken under the list's lock.
    std::vector<IUiUpdateQueue*> members;
    {
        CSingleThreadLock lock(&m_membersToken);
        try {
            members = m_members;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (IUiUpdateQueue* q : members)
            q->AddRef();
    }
    for (IUiUpdateQueue* q : members) {
        const HRESULT hr = q->PostMessageW(code, value, coalesce);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
        q->Release();
    }
    return result;
}

HRESULT CUiUpdateQueueGroup::AddQueue(IUiUpdateQueue* queue)
{
    if (queue == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_membersToken);
    if (std::find(m_members.begin(), m_members.end(), queue) != m_members.end())
        return S_FALSE;
    try {
        m_members.push_back(queue);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    queue->AddRef();
    return S_OK;
}

HRESULT CUiUpdateQueueGroup::RemoveQueue(IUiUpdateQueue* queue)
{
    IUiUpdateQueue* removed = nullptr;
    {
        CSingleThreadLock lock(&m_membersToken);
        const auto it = std::find(m_members.begin(), m_members.end(), queue);
        if (it == m_members.end())
            return S_FALSE;
        removed = *it;
        m_members.erase(it);
    }
    removed->Release();
    return S_OK;
}

size_t CUiUpdateQueueGroup::GetQueueCount()
{
    CSingleThreadLock lock(&m_membersToken);
    return m_members.size();
}
