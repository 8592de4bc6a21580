#include "CUiUpdateQueue.h"

#include <algorithm>
#include <new>

CUiUpdateQueue::CUiUpdateQueue(IUnknown* outer) : CUnknown(outer) {}

CUiUpdateQueue::~CUiUpdateQueue() = default;

HRESULT CUiUpdateQueue::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUiUpdateQueue))
        return FinishQI(static_cast<IUiUpdateQueue*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

HRESULT CUiUpdateQueue::PostMessageW(LONG code, ULONG value, int coalesce)
{
    CSingleThreadLock lock(&m_token);
    const auto queued = [&](const UIUPDATE_MSG& m) {
        if (coalesce == UIUPDATE_COALESCE_PAIR)
            return m.code == code && m.value == value;
        return m.code == code;
    };
    if ((coalesce == UIUPDATE_COALESCE_PAIR || coalesce == UIUPDATE_COALESCE_CODE) &&
        std::any_of(m_messages.begin(), m_messages.end(), queued))
        return S_OK;
    if (m_messages.size() >= kMaxMessages)
        return E_OUTOFMEMORY;
    try {
        m_messages.push_back(UIUPDATE_MSG{int32_t(code), uint32_t(value)});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CUiUpdateQueue::GetMessageW(UIUPDATE_MSG* msg)
{
    if (msg == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_token);
    if (m_messages.empty())
        return S_FALSE;
    *msg = m_messages.front();
    m_messages.pop_front();
    return S_OK;
}

size_t CUiUpdateQueue::GetCount()
{
    CSingleThreadLock lock(&m_token);
    return m_messages.size();
}
