/*
 * Answers interface requests for a factory and turns its creator function into finished objects.
 * CreateInstance works through the object's non-delegating methods, so that an aggregated object
 * answers for itself instead of passing the call to its outer object.
 */
#include "CAsfClassFactory.h"

#include "AsfModule.h"

HRESULT CAsfClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // No AddRef is needed for the pointer handed out, because the factory's count is not kept.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CAsfClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr && !IsEqualGUID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    if (m_creator == nullptr)
        return E_NOTIMPL;
    CUnknown* object = m_creator(outer);
    if (object == nullptr)
        return E_OUTOFMEMORY;
    // The answer holds its own reference; the creation reference is dropped, so a refused
    // interface destroys the object.
    const HRESULT hr = object->NondelegatingQueryInterface(riid, ppv);
    object->NondelegatingRelease();
    return hr;
}

HRESULT CAsfClassFactory::LockServer(BOOL lock)
{
    // Each nonzero BOOL counts as one lock.
    AsfModule::Lock(lock != FALSE);
    return S_OK;
}
