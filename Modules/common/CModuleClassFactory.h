// The class factory of a module's one class T. One static instance lives as long as the module
// (which is never unloaded), so its reference count is not kept.
#pragma once

#include <new>

#include "Unknown.h"

template <class T>
class CModuleClassFactory final : public IClassFactory {
public:
    // IID_IUnknown and IID_IClassFactory.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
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
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // A new object answering riid (the caller owns the reference). CLASS_E_NOAGGREGATION with
    // an outer object, E_OUTOFMEMORY when it cannot be made, E_NOINTERFACE for another id.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) T;
        if (object == nullptr)
            return E_OUTOFMEMORY;
        // The answer holds its own reference; the creation reference is dropped, so a refused
        // interface deletes the object.
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    // The module stays loaded until the process ends; there is nothing to lock.
    HRESULT LockServer(BOOL) override { return S_OK; }

    static CModuleClassFactory& Get()
    {
        static CModuleClassFactory factory;
        return factory;
    }
};
