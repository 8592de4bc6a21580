// The exports of the AsfSource server: the class factories of its two classes, whether the
// module may be unloaded, and registration calls that have nothing to register (the program
// loads the file by name and never looks the classes up). The base library's string self-test
// is exported beside them (see AsfSource.map).
#include "AsfModule.h"
#include "CAsfClassFactory.h"
#include "CPcmReaderWma.h"
#include "CWmWriteFile.h"

#define ASF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct SERVED_CLASS {
    const CLSID* clsid;
    CAsfClassFactory* factory;
};

CAsfClassFactory g_readerFactory(&CPcmReaderWma::Create);
CAsfClassFactory g_writerFactory(&CWmWriteFile::Create);

const SERVED_CLASS kServedClasses[] = {
    {&CWmWriteFile::kClassId, &g_writerFactory},
    {&CLSID_PcmReaderWma, &g_readerFactory},
};

} // namespace

// The factory of clsid, asked for as riid. CLASS_E_CLASSNOTAVAILABLE for a class the server
// does not serve; E_POINTER for a NULL ppv.
ASF_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    for (const SERVED_CLASS& served : kServedClasses) {
        if (IsEqualGUID(clsid, *served.clsid))
            return served.factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_OK when no object and no factory lock is alive, else S_FALSE.
ASF_EXPORT HRESULT DllCanUnloadNow()
{
    return AsfModule::CanUnload() ? S_OK : S_FALSE;
}

ASF_EXPORT HRESULT DllRegisterServer()
{
    return S_OK;
}

ASF_EXPORT HRESULT DllUnregisterServer()
{
    return S_OK;
}
