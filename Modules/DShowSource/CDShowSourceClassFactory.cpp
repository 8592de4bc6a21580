#include "CDShowSourceClassFactory.h"

#include <new>

#include "CDShowSource.h"

CDShowSourceClassFactory& CDShowSourceClassFactory::Get()
{
    static CDShowSourceClassFactory factory;
    return factory;
}

HRESULT CDShowSourceClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CDShowSourceClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    auto* reader = new (std::nothrow) CDShowSource;
    if (reader == nullptr)
        return E_OUTOFMEMORY;
    // The answer holds its own reference; the creation reference is dropped, so a refused
    // interface deletes the object.
    const HRESULT hr = reader->QueryInterface(riid, ppv);
    reader->Release();
    return hr;
}

HRESULT CDShowSourceClassFactory::LockServer(BOOL)
{
    // The module stays loaded until the process ends; there is nothing to lock.
    return S_OK;
}
