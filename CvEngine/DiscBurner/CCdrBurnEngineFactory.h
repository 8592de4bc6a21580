// The class factory of the burner engine and the module's unload rule: the module may unload
// when no burner object and no server lock is alive.
//
// Threads: every operation may be called from any thread.
#pragma once

#include <atomic>

#include "Unknown.h"

class CCdrBurnEngineFactory final : public IClassFactory {
public:
    CCdrBurnEngineFactory() = default;

    // IUnknown and IID_IClassFactory. The count starts at 1; the factory deletes itself at 0.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // A new burner answering riid (the caller owns the reference): CLASS_E_NOAGGREGATION with
    // an outer object, E_OUTOFMEMORY when it cannot be made, E_NOINTERFACE for another id.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    // Counts server locks up (TRUE) and down (FALSE, never below 0). S_OK.
    HRESULT LockServer(BOOL lock) override;

    // S_FALSE while a burner object or a server lock is alive, else S_OK.
    static HRESULT CanUnloadNow();

private:
    ~CCdrBurnEngineFactory() = default;

    std::atomic<ULONG> m_refs{1};
};
