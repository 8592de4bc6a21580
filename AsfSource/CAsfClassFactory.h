// The class factories of the AsfSource server: one shared instance per class, alive as long
// as the module, answering IUnknown and IClassFactory. CreateInstance makes a plain or an
// aggregated object (an aggregated one is handed out as its own non-delegating IUnknown, the
// only interface an aggregator may ask for at creation); LockServer counts module locks.
//
// Threads: any; the factories keep no state of their own.
#pragma once

#include "CUnknown.h"
#include "Unknown.h"

// Makes a new object (count 1) of a class, aggregated by outer when it is not NULL; NULL when
// it cannot be allocated.
using AsfObjectCreator = CUnknown* (*)(IUnknown* outer);

class CAsfClassFactory final : public IClassFactory {
public:
    explicit CAsfClassFactory(AsfObjectCreator creator) : m_creator(creator) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    // The factory lives as long as the module: its count is not kept.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // E_POINTER for a NULL ppv; CLASS_E_NOAGGREGATION for an outer object with an id other
    // than IUnknown; E_NOTIMPL for a class whose objects this build cannot make;
    // E_OUTOFMEMORY; otherwise the object's QueryInterface result (a refused id destroys it).
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL lock) override;

private:
    AsfObjectCreator m_creator;
};
