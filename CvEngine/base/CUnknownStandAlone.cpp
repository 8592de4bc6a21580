/*
 * Counts references for a whole object and answers interface queries in two stages, the derived
 * class first and then an optional delegate, which is held by one reference until it is replaced
 * or the object dies.
 */
#include "CUnknownStandAlone.h"

#include "Interlocked.h"
#include "RefCount.h"

CUnknownStandAlone::~CUnknownStandAlone()
{
    if (m_delegate) {
        IUnknown* d = m_delegate;
        // The field is cleared before Release, so a call that comes back into this object
        // meanwhile no longer finds the old delegate.
        m_delegate = nullptr;
        d->Release();
    }
}

HRESULT CUnknownStandAlone::InternalQueryInterface(REFIID, void**)
{
    return E_FAIL;
}

HRESULT CUnknownStandAlone::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    HRESULT hr = InternalQueryInterface(riid, ppv);
    if (hr >= 0)
        return hr;
    if (m_delegate)
        return m_delegate->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

LONG CUnknownStandAlone::AddRef()
{
    return CvRefCountIncrement(&m_count);
}

LONG CUnknownStandAlone::Release()
{
    LONG n = InterlockedDecrement(&m_count);
    if (n == 0)
        delete this;
    // The local n is returned because m_count no longer exists after delete this.
    return n;
}

HRESULT CUnknownStandAlone::SetQueryDelegate(IUnknown* delegate)
{
    if (m_delegate) {
        IUnknown* old = m_delegate;
        m_delegate = nullptr;
        old->Release();
    }
    if (delegate) {
        m_delegate = delegate;
        delegate->AddRef();
    }
    return S_OK;
}

LONG CUnknownStandAlone::GetRefCount() const
{
    return InterlockedRead(const_cast<LONG*>(&m_count));
}
