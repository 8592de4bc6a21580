/*
 * Keeps update messages in a FIFO, with a set of the queued pairs and a count per code beside it,
 * all changed under one token. A post asks the set or the counts whether a matching message is
 * waiting and, if not, enters the new one in all three. A read takes the oldest message out of all
 * three, so the same message can be posted again afterwards.
 */
#include "CUiUpdateQueue.h"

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

// Call with the token held. The entry must go at zero because PostMessageW tests whether the code
// is present, not its count.
void CUiUpdateQueue::ForgetCode(LONG code)
{
    const auto it = m_queuedCodes.find(code);
    if (it != m_queuedCodes.end() && --it->second == 0)
        m_queuedCodes.erase(it);
}

HRESULT CUiUpdateQueue::GetMessageW(LONG* code, ULONG* value)
{
    if (code == nullptr || value == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_token);
    if (m_messages.empty())
        return S_FALSE;
    const UIUPDATE_MSG m = m_messages.front();
    m_messages.pop_front();
    m_queuedPairs.erase(PairKey(m.code, m.value));
    ForgetCode(m.code);
    *code = m.code;
    *value = m.value;
    return S_OK;
}

HRESULT CUiUpdateQueue::PostMessageW(LONG code, ULONG value, int coalesce)
{
    CSingleThreadLock lock(&m_token);
    const std::uint64_t pair = PairKey(code, value);
    // With (5, 1) queued, a post of (5, 2) is added under UIUPDATE_COALESCE_PAIR; with other
    // coalesce values the code alone matches and it is dropped.
    const bool queued =
        coalesce != UIUPDATE_COALESCE_PAIR ? m_queuedCodes.count(code) != 0 : m_queuedPairs.count(pair) != 0;
    if (queued)
        return S_OK;
    bool appended = false, counted = false;
    try {
        m_messages.push_back(UIUPDATE_MSG{code, value});
        appended = true;
        ++m_queuedCodes[code];
        counted = true;
        m_queuedPairs.insert(pair);
    } catch (const std::bad_alloc&) {
        // The counts describe the FIFO exactly: what this post did is undone.
        if (counted)
            ForgetCode(code);
        if (appended)
            m_messages.pop_back();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

size_t CUiUpdateQueue::GetCount()
{
    CSingleThreadLock lock(&m_token);
    return m_messages.size();
}
