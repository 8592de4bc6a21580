// Creates objects of the component files and outside modules by class id, without any system
// registration: each known class id maps to a shared library in the program folder (the folder
// of the running executable), which is loaded once by absolute path (never through the library
// search path) and asked for a class factory through its exported "DllGetClassObject", or, for
// an effect host, for an object through "CreateEffectHostInstance".
//
// Loaded files stay loaded until the process ends; m_modules lists each with the number of
// loads made through this object (AddModuleRef). A missing file, a missing export or a failing
// factory only makes the caller's feature unavailable.
//
// Threads: every operation may be called from any thread. The token guards the class-id table,
// the load and the module list; a file's own code (its factory) runs outside the token.
#pragma once

#include <string>
#include <vector>

#include "CSingleThreadToken.h"
#include "CVectorArray.h"
#include "Unknown.h"

// A loaded shared library: the handle the dynamic loader returned.
using HMODULE = void*;

struct LOCOCR_DLLREF {
    HMODULE module;
    LONG references; // 1 at the first load, +1 for each later load of the same file
    LONG reserved1;  // always -1; never read
    LONG reserved2;  // always -1; never read
};

class CLocalCoCreate {
public:
    CLocalCoCreate();
    // Frees the list; the modules stay loaded.
    virtual ~CLocalCoCreate();

    // *ppv receives the new object (with one reference, owned by the caller) or NULL.
    // E_POINTER when ppv is NULL; E_FAIL for a class id that no file serves (the disk is not
    // touched), a file that cannot be loaded, or a file that exports neither entry point;
    // otherwise the result of the file's DllGetClassObject when that fails, else of the
    // factory's CreateInstance, or the result of CreateEffectHostInstance.
    HRESULT CreateInstance(REFCLSID clsid, REFIID riid, void** ppv);

    // Records one more load of module: a listed module's count goes up by one, a new one is
    // appended with count 1.
    void AddModuleRef(HMODULE module);

    // The listed modules (a copy, taken under the token).
    CVectorArray<LOCOCR_DLLREF> GetModules();

    // The file that serves clsid (for example "EffectHost.so"): the built-in table first, then
    // the files registered with RegisterComponentFile; "" when none does.
    std::string FindComponentFile(REFCLSID clsid);

    // For tests: maps a further class id to a file name in the module folder. A class id the
    // built-in table already maps keeps its table entry (the first match wins).
    void RegisterComponentFile(REFCLSID clsid, const char* fileName);
    // For tests: loads files from folder instead of the program folder (NULL or "" returns to
    // the program folder). Files already loaded stay loaded.
    void SetModuleFolder(const char* folder);

    // The folder of the running executable (from /proc/self/exe), without a trailing '/';
    // "" when it cannot be found.
    static std::string GetProgramFolder();

    CLocalCoCreate(const CLocalCoCreate&) = delete;
    CLocalCoCreate& operator=(const CLocalCoCreate&) = delete;

private:
    struct EXTRA_COMPONENT {
        CLSID clsid;
        std::string fileName;
    };

    CSingleThreadToken m_token;
    CVectorArray<LOCOCR_DLLREF> m_modules;
    std::vector<EXTRA_COMPONENT> m_extraComponents;
    std::string m_moduleFolder; // "" = the program folder
};

// The process's one loader, built before the program starts.
extern CLocalCoCreate g_localCoCreate;
