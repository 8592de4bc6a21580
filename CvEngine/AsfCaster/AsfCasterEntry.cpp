// The exports of the AsfCaster server: the class factory of the webcast output, whether the
// module may be unloaded, and registration calls that have nothing to register (the program
// loads the file by name).
#include "CModuleClassFactory.h"
#include "CPlayerOutputAsfCast.h"

#define ASFCASTER_EXPORT extern "C" __attribute__((visibility("default")))

// The factory of the webcast output; CLASS_E_CLASSNOTAVAILABLE for any other class.
ASFCASTER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(clsid, CLSID_AsfCaster))
        return CLASS_E_CLASSNOTAVAILABLE;
    return CModuleClassFactory<CPlayerOutputAsfCast>::Get().QueryInterface(riid, ppv);
}

// S_OK when no webcast output is alive, else S_FALSE.
ASFCASTER_EXPORT HRESULT DllCanUnloadNow()
{
    return CPlayerOutputAsfCast::GetLiveObjectCount() == 0 ? S_OK : S_FALSE;
}

ASFCASTER_EXPORT HRESULT DllRegisterServer()
{
    return S_OK;
}

ASFCASTER_EXPORT HRESULT DllUnregisterServer()
{
    return S_OK;
}
