/*
 * Hands out burner engines through the COM class factory interface and tells the host when the
 * module can be unloaded. CreateInstance makes an engine, and CanUnloadNow combines the engine's
 * live count with the locks that LockServer keeps.
 */
#include "CCdrBurnEngineFactory.h"

#include <new>

#include "CCdrBurnEngine.h"

namespace {

std::atomic<LONG> g_serverLocks{0};

} // namespace

HRESULT CCdrBurnEngineFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CCdrBurnEngineFactory::AddRef()
{
    return m_refs.fetch_add(1) + 1;
}

ULONG CCdrBurnEngineFactory::Release()
{
    const ULONG count = m_refs.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return count;
}

HRESULT CCdrBurnEngineFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    auto* burner = new (std::nothrow) CCdrBurnEngine();
    if (burner == nullptr)
        return E_OUTOFMEMORY;
    // The answer holds its own reference; a refused interface deletes the object.
    const HRESULT hr = burner->QueryInterface(riid, ppv);
    // Drops the reference the object was born with: after a successful query the caller's is the
    // only one left.
    burner->Release();
    return hr;
}

HRESULT CCdrBurnEngineFactory::LockServer(BOOL lock)
{
    if (lock) {
        g_serverLocks.fetch_add(1);
    } else {
        LONG locks = g_serverLocks.load();
        // Counts down but stops at zero, so surplus unlocks cannot cancel a later lock. A failed
        // exchange reloads locks, and the test is made again.
        while (locks > 0 && !g_serverLocks.compare_exchange_weak(locks, locks - 1)) {
        }
    }
    return S_OK;
}

HRESULT CCdrBurnEngineFactory::CanUnloadNow()
{
    // Either a living engine or a held lock is enough to keep the module loaded.
    return CCdrBurnEngine::GetLiveObjects() > 0 || g_serverLocks.load() > 0 ? S_FALSE : S_OK;
}
