// The module's exported entry point, the only symbol it exports.
#include "CModuleClassFactory.h"
#include "CPublisher.h"

#define CV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// The class factory for CLSID_Publisher; CLASS_E_CLASSNOTAVAILABLE for any other class.
CV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(clsid, CLSID_Publisher))
        return CLASS_E_CLASSNOTAVAILABLE;
    return CModuleClassFactory<CPublisher>::Get().QueryInterface(riid, ppv);
}
