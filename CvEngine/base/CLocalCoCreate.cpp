#include "CLocalCoCreate.h"

#include <dlfcn.h>
#include <unistd.h>

CLocalCoCreate g_localCoCreate;

namespace {

// The second creation entry point an effect-host module may export: a new object with one
// reference, as the module's host interface (the interface id is not passed).
using PFN_CreateEffectHostInstance = HRESULT (*)(void** ppv);

struct COMPONENT_FILE {
    CLSID clsid;
    const char* fileName;
};

// Which file serves which class id; searched in this order, the first match wins.
constexpr COMPONENT_FILE kComponentFiles[] = {
    // MP3 decoder (IPcmReader)
    {{0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}}, "Mp3Source.so"},
    // Windows Media file writer
    {{0xBE095DF6, 0x850A, 0x471C, {0xB4, 0xE9, 0x6C, 0x90, 0x62, 0x4C, 0x92, 0x20}}, "AsfSource.so"},
    // Windows Media reader (IPcmReader)
    {{0xD4BFD111, 0xB995, 0x411C, {0x99, 0xAD, 0x73, 0x95, 0x37, 0x85, 0xDB, 0xB6}}, "AsfSource.so"},
    // webcast output
    {{0xBDB30AB4, 0x03C4, 0x4B0F, {0xA9, 0x9F, 0x96, 0x29, 0x17, 0xE8, 0x13, 0x0A}}, "AsfCaster.so"},
    // CD-R burner
    {{0xF958D2EF, 0x14B7, 0x4290, {0x90, 0xF5, 0x52, 0x62, 0x38, 0x1F, 0x17, 0x9A}}, "DiscBurner.so"},
    // video module
    {{0x61F05DDC, 0x7E25, 0x4A6B, {0x94, 0x8B, 0xAE, 0x5F, 0x2C, 0x36, 0x83, 0x53}}, "CvVideo.so"},
    // decoder for other audio formats (IPcmReader)
    {{0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}}, "DShowSource.so"},
    // MP3 encoder output (IPlayerOutput)
    {{0x34B3D85F, 0xC4FC, 0x40AC, {0x94, 0xA8, 0xD7, 0x5F, 0x33, 0x34, 0x8F, 0xD3}}, "Mp3Sink.so"},
    // podcast upload module
    {{0x16E785F8, 0x6450, 0x4460, {0xA8, 0x3A, 0x24, 0x3B, 0x95, 0x5D, 0x27, 0x86}}, "Publish.so"},
    // effect plug-in host (IEffectHost)
    {{0xB5BB1AFD, 0xBE98, 0x4CC7, {0xA6, 0x48, 0x47, 0x65, 0x69, 0xF7, 0x5F, 0x7F}}, "EffectHost.so"},
};

} // namespace

CLocalCoCreate::CLocalCoCreate() = default;

CLocalCoCreate::~CLocalCoCreate()
{
    // The modules are deliberately not unloaded: objects they created may outlive this list
    // (static destructors run in no fixed order at exit).
}

std::string CLocalCoCreate::GetProgramFolder()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.resize(slash);
    return path;
}

std::string CLocalCoCreate::FindComponentFile(REFCLSID clsid)
{
    CSingleThreadLock lock(&m_token);
    for (const COMPONENT_FILE& entry : kComponentFiles) {
        if (IsEqualGUID(entry.clsid, clsid))
            return entry.fileName;
    }
    for (const EXTRA_COMPONENT& entry : m_extraComponents) {
        if (IsEqualGUID(entry.clsid, clsid))
            return entry.fileName;
    }
    return {};
}

void CLocalCoCreate::RegisterComponentFile(REFCLSID clsid, const char* fileName)
{
    if (fileName == nullptr || *fileName == '\0')
        return;
    CSingleThreadLock lock(&m_token);
    m_extraComponents.push_back({clsid, fileName});
}

void CLocalCoCreate::SetModuleFolder(const char* folder)
{
    CSingleThreadLock lock(&m_token);
    m_moduleFolder = folder ? folder : "";
    while (m_moduleFolder.size() > 1 && m_moduleFolder.back() == '/')
        m_moduleFolder.pop_back();
}

HRESULT CLocalCoCreate::CreateInstance(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;

    HMODULE module = nullptr;
    {
        CSingleThreadLock lock(&m_token);
        const std::string fileName = FindComponentFile(clsid);
        if (fileName.empty())
            return E_FAIL;
        std::string folder = m_moduleFolder.empty() ? GetProgramFolder() : m_moduleFolder;
        if (folder.empty())
            return E_FAIL;
        // An absolute path keeps the dynamic loader from searching LD_LIBRARY_PATH and the
        // system folders: only the program's own file is ever loaded. RTLD_LOCAL keeps two
        // modules' symbols from resolving against each other.
        const std::string path = folder + "/" + fileName;
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return E_FAIL;
    }

    HRESULT hr = E_FAIL;
    auto* getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
    if (getClassObject != nullptr) {
        IClassFactory* factory = nullptr;
        hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(hr)) {
            if (factory != nullptr) {
                hr = factory->CreateInstance(nullptr, riid, ppv);
                factory->Release();
            } else {
                hr = E_FAIL; // a "success" without a factory is a broken module
            }
        }
    } else {
        auto* createHost =
            reinterpret_cast<PFN_CreateEffectHostInstance>(dlsym(module, "CreateEffectHostInstance"));
        if (createHost != nullptr)
            hr = createHost(ppv);
    }
    if (FAILED(hr))
        *ppv = nullptr;

    AddModuleRef(module);
    return hr;
}

void CLocalCoCreate::AddModuleRef(HMODULE module)
{
    CSingleThreadLock lock(&m_token);
    for (LOCOCR_DLLREF& ref : m_modules) {
        if (ref.module == module) {
            ++ref.references;
            ref.reserved1 = -1;
            ref.reserved2 = -1;
            return;
        }
    }
    m_modules.Add({module, 1, -1, -1});
}

CVectorArray<LOCOCR_DLLREF> CLocalCoCreate::GetModules()
{
    CSingleThreadLock lock(&m_token);
    return m_modules;
}
