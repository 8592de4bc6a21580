// The exported entry points of DiscBurner.so, the only symbols it exports.
#include <new>

#include "CCdrBurnEngineFactory.h"
#include "ICdrBurnEngine.h"

#define CV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// A new factory for CLSID_CdrBurnEngine, queried for riid; CLASS_E_CLASSNOTAVAILABLE for any
// other class.
CV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(clsid, CLSID_CdrBurnEngine))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CCdrBurnEngineFactory();
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

CV_MODULE_EXPORT HRESULT DllCanUnloadNow()
{
    return CCdrBurnEngineFactory::CanUnloadNow();
}

// The component loader finds the module by its class id in its own table; there is no system
// registry to enter it in, so registering and unregistering have nothing to do.
CV_MODULE_EXPORT HRESULT DllRegisterServer()
{
    return S_OK;
}

CV_MODULE_EXPORT HRESULT DllUnregisterServer()
{
    return S_OK;
}
