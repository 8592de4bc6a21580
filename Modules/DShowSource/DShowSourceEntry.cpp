// The module's exported entry point, the only symbol it exports.
#include "CDShowSource.h"
#include "CModuleClassFactory.h"

#define CV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// The class factory for CLSID_DShowSource; CLASS_E_CLASSNOTAVAILABLE for any other class.
CV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(clsid, CLSID_DShowSource))
        return CLASS_E_CLASSNOTAVAILABLE;
    return CModuleClassFactory<CDShowSource>::Get().QueryInterface(riid, ppv);
}
