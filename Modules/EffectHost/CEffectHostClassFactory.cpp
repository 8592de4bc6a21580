#include "CEffectHostClassFactory.h"

#include <new>

#include "CEffectHost.h"

CEffectHostClassFactory& CEffectHostClassFactory::Get()
{
    static CEffectHostClassFactory factory;
    return factory;
}

HRESULT CEffectHostClassFactory::QueryInterface(REFIID riid, void** ppv)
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

HRESULT CEffectHostClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    auto* host = new (std::nothrow) CEffectHost;
    if (host == nullptr)
        return E_OUTOFMEMORY;
    // The answer holds its own reference; the creation reference is dropped, so a refused
    // interface deletes the object.
    const HRESULT hr = host->QueryInterface(riid, ppv);
    host->Release();
    return hr;
}

HRESULT CEffectHostClassFactory::LockServer(BOOL)
{
    // The module stays loaded until the process ends; there is nothing to lock.
    return S_OK;
}
