#include "CMp3SourceClassFactory.h"

#include <new>

#include "CMp3Source.h"

CMp3SourceClassFactory& CMp3SourceClassFactory::Get()
{
    static CMp3SourceClassFactory factory;
    return factory;
}

HRESULT CMp3SourceClassFactory::QueryInterface(REFIID riid, void** ppv)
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

HRESULT CMp3SourceClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    auto* reader = new (std::nothrow) CMp3Source;
    if (reader == nullptr)
        return E_OUTOFMEMORY;
    // The answer holds its own reference; the creation reference is dropped, so a refused
    // interface deletes the object.
    const HRESULT hr = reader->QueryInterface(riid, ppv);
    reader->Release();
    return hr;
}

HRESULT CMp3SourceClassFactory::LockServer(BOOL)
{
    // The module stays loaded until the process ends; there is nothing to lock.
    return S_OK;
}
