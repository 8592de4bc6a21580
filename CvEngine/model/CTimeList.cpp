/*
 * Stores times in the order they are added; an index past the end gives S_FALSE and leaves the
 * output value untouched.
 */
#include "CTimeList.h"

#include <new>

HRESULT CTimeList::GetAt(unsigned index, LONGLONG* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (index >= unsigned(m_times.GetCount()))
        return S_FALSE;
    *out = m_times[LONG(index)];
    return S_OK;
}

HRESULT CTimeList::Add(LONGLONG time)
{
    try {
        m_times.Add(time);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
