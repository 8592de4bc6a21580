// The module's exported entry point, the only symbol it exports.
#include "CMp3Sink.h"
#include "CModuleClassFactory.h"

#define CV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// {34B3D85F-C4FC-40AC-94A8-D75F33348FD3}: the class id the player creates the MP3 export by.
constexpr CLSID kClsidMp3Sink = {0x34B3D85F, 0xC4FC, 0x40AC, {0x94, 0xA8, 0xD7, 0x5F, 0x33, 0x34, 0x8F, 0xD3}};

} // namespace

// The class factory for the MP3 encoder output; CLASS_E_CLASSNOTAVAILABLE for any other class.
CV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(clsid, kClsidMp3Sink))
        return CLASS_E_CLASSNOTAVAILABLE;
    return CModuleClassFactory<CMp3Sink>::Get().QueryInterface(riid, ppv);
}
