// The Mp3Source module's class factory for CLSID_Mp3Source. One static instance lives as long
// as the module (which is never unloaded), so its reference count is not kept.
#pragma once

#include "Unknown.h"

class CMp3SourceClassFactory final : public IClassFactory {
public:
    // IID_IUnknown and IID_IClassFactory.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // A new reader answering riid (the caller owns the reference). CLASS_E_NOAGGREGATION with
    // an outer object, E_OUTOFMEMORY when it cannot be made, E_NOINTERFACE for another id.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL lock) override;

    static CMp3SourceClassFactory& Get();
};
