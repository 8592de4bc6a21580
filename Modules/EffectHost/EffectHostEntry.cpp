// The module's exported entry points, the only symbols it exports.
#include <new>

#include "CEffectHost.h"
#include "CModuleClassFactory.h"

#define CV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// The class factory for CLSID_EffectHost; CLASS_E_CLASSNOTAVAILABLE for any other class.
CV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(clsid, CLSID_EffectHost))
        return CLASS_E_CLASSNOTAVAILABLE;
    return CModuleClassFactory<CEffectHost>::Get().QueryInterface(riid, ppv);
}

// A new host object as IEffectHost, with one reference owned by the caller.
CV_MODULE_EXPORT HRESULT CreateEffectHostInstance(void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    return CModuleClassFactory<CEffectHost>::Get().CreateInstance(nullptr, IID_IEffectHost, ppv);
}
