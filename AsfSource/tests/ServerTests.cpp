// AsfSource.so as the program loads it: from the program folder through the component loader,
// its exports, its class factories (plain and aggregated creation, locks) and what
// DllCanUnloadNow answers while objects and locks live.
#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <vector>

#include "CLocalCoCreate.h"
#include "DecoderTestSupport.h"
#include "IPcmReader.h"
#include "IPcmReaderWma.h"

namespace {

// {BE095DF6-850A-471C-B4E9-6C90624C9220}
constexpr CLSID kClsidWmWriteFile = {0xBE095DF6, 0x850A, 0x471C, {0xB4, 0xE9, 0x6C, 0x90, 0x62, 0x4C, 0x92, 0x20}};
// {E96B583F-5196-4BBD-812F-23ED512A0E4C}
constexpr IID kIidPlayerOutput = {0xE96B583F, 0x5196, 0x4BBD, {0x81, 0x2F, 0x23, 0xED, 0x51, 0x2A, 0x0E, 0x4C}};
// A well-formed id that the module serves no class for, used to check how an unknown class is
// refused.
constexpr CLSID kClsidOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

using PFN_DllCanUnloadNow = HRESULT (*)();

// The module file in the program folder, opened as the loader opens it (the same handle).
class ServerModule {
public:
    // A failed load is only an expectation here, because a fatal gtest assertion cannot return
    // from a constructor. The handle then stays null, Symbol answers null, and Factory and
    // CanUnloadNow turn that into E_FAIL instead of calling through a null pointer.
    ServerModule()
    {
        const std::string path = CLocalCoCreate::GetProgramFolder() + "/AsfSource.so";
        // RTLD_NOW resolves undefined functions during the load, so a missing one fails here and
        // not at its first call. RTLD_LOCAL keeps the module's names out of the global lookup, so
        // tests reach its exports through Symbol.
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(m_handle, nullptr) << dlerror();
    }
    // dlopen counts its handles, so this gives back one reference and unmaps nothing while another
    // holder remains. Tests declare the module before using its factories and release those before
    // the scope ends.
    ~ServerModule()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    void* Symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }
    // The caller owns the returned reference and must Release it. Without the export, the result
    // is E_FAIL and the pointer null.
    IClassFactory* Factory(REFCLSID clsid, HRESULT* result = nullptr) const
    {
        auto get = reinterpret_cast<PFN_DllGetClassObject>(Symbol("DllGetClassObject"));
        void* factory = nullptr;
        const HRESULT hr = get ? get(clsid, IID_IClassFactory, &factory) : E_FAIL;
        if (result != nullptr)
            *result = hr;
        return static_cast<IClassFactory*>(factory);
    }
    HRESULT CanUnloadNow() const
    {
        auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(Symbol("DllCanUnloadNow"));
        // E_FAIL for a missing export matches neither S_OK nor S_FALSE, so no unload check can
        // pass by accident.
        return canUnload ? canUnload() : E_FAIL;
    }

private:
    void* m_handle = nullptr;
};

TEST(AsfServer, TheLoaderCreatesTheReaderFromTheProgramFolder)
{
    void* object = nullptr;
    ASSERT_EQ(g_localCoCreate.CreateInstance(CLSID_PcmReaderWma, IID_IPcmReader, &object), S_OK);
    auto* reader = static_cast<IPcmReader*>(object);
    void* tags = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_IPcmReaderWma, &tags), S_OK);
    EXPECT_EQ(reader->NeedsSeekTable(), S_FALSE);
    EXPECT_EQ(reader->HasLength(), S_FALSE);
    // QueryInterface added a second reference to the same object. It has to go first, or the
    // Release below would not reach 0.
    static_cast<IPcmReaderWma*>(tags)->Release();
    EXPECT_EQ(reader->Release(), 0u);

    // The writer is made as the sink of a Windows Media export.
    object = nullptr;
    ASSERT_EQ(g_localCoCreate.CreateInstance(kClsidWmWriteFile, kIidPlayerOutput, &object), S_OK);
    ASSERT_NE(object, nullptr);
    auto* writer = static_cast<IUnknown*>(object);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(writer->QueryInterface(IID_IPcmReader, &none), E_NOINTERFACE);
    EXPECT_EQ(writer->Release(), 0u);
}

TEST(AsfServer, ServesItsTwoClassesOnly)
{
    ServerModule module;
    for (const CLSID* clsid : {&CLSID_PcmReaderWma, &kClsidWmWriteFile}) {
        HRESULT hr = E_FAIL;
        IClassFactory* factory = module.Factory(*clsid, &hr);
        EXPECT_EQ(hr, S_OK);
        ASSERT_NE(factory, nullptr);
        // A non-null start value lets the check below show that the refused call itself cleared
        // the pointer.
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->QueryInterface(IID_IPcmReader, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        factory->Release();
    }
    HRESULT hr = S_OK;
    EXPECT_EQ(module.Factory(kClsidOther, &hr), nullptr);
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(module.Symbol("DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<HRESULT (*)()>(module.Symbol("DllUnregisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_EQ(unregisterServer(), S_OK);
    // Nothing of the code inside is exported.
    EXPECT_EQ(module.Symbol("_ZN13CPcmReaderWma6CreateEP8IUnknown"), nullptr);
}

TEST(AsfServer, CanUnloadOnlyWithoutObjectsAndLocks)
{
    ServerModule module;
    // The counts belong to the module as loaded in this process, so an object leaked earlier
    // through the same handle would already show here.
    ASSERT_EQ(module.CanUnloadNow(), S_OK);
    IClassFactory* factory = module.Factory(CLSID_PcmReaderWma);
    ASSERT_NE(factory, nullptr);
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPcmReader, &object), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    static_cast<IPcmReader*>(object)->Release();
    // The factory is still held at this point, so a factory reference alone does not keep the
    // module loaded; only created objects and LockServer do.
    EXPECT_EQ(module.CanUnloadNow(), S_OK);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);

    // A refused interface destroys the new object.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, kIidPlayerOutput, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The object made for the refused request must have left the count again, otherwise this would
    // answer S_FALSE.
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPcmReader, nullptr), E_POINTER);
    factory->Release();
}

// An aggregating object: counts its own references.
class Outer final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++count); }
    // Reaching 0 deletes nothing, since the object lives on the test's stack. The plain int
    // suffices because a single thread uses it.
    ULONG Release() override { return ULONG(--count); }
    // Starts at 1 for the test's own reference, so one forwarded reference makes it 2.
    int count = 1;
};

TEST(AsfServer, AnAggregatedReaderForwardsItsCountToTheOuterObject)
{
    ServerModule module;
    IClassFactory* factory = module.Factory(CLSID_PcmReaderWma);
    ASSERT_NE(factory, nullptr);
    Outer outer;
    void* object = reinterpret_cast<void*>(1);
    // COM lets an aggregated object be created only through IUnknown, since the outer object needs
    // the inner one's own, non-forwarding IUnknown to control its lifetime.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IPcmReader, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), S_OK);
    auto* inner = static_cast<IUnknown*>(object);
    void* reader = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IPcmReader, &reader), S_OK);
    EXPECT_EQ(outer.count, 2); // the interface's reference is the outer object's
    static_cast<IPcmReader*>(reader)->Release();
    EXPECT_EQ(outer.count, 1);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    // This count is the inner object's own, not the outer's: it drops from 1 to 0 and destroys the
    // reader, which is why the module can unload right after.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
    factory->Release();
}

TEST(AsfServer, ExportsTheStringSelfTest)
{
    ServerModule module;
    // dlsym finds a C++ function by its mangled name and checks no signature, so the cast has to
    // match the real one.
    auto selfTest = reinterpret_cast<void (*)()>(module.Symbol("_ZN5Tests13TestCCVStringEv"));
    ASSERT_NE(selfTest, nullptr);
    // Capturing must begin before the call. It works across the module boundary because both write
    // to the same process's stderr.
    testing::internal::CaptureStderr();
    selfTest();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Testing CCVString..."), std::string::npos);
}

TEST(AsfServer, WithoutTheFileTheReaderIsUnavailable)
{
    dectest::TempDir empty("asf-nomodule");
    // A separate loader keeps the changed module folder away from the global one that other tests
    // use.
    CLocalCoCreate loader;
    const std::string folder = empty.File("");
    loader.SetModuleFolder(folder.c_str());
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(loader.CreateInstance(CLSID_PcmReaderWma, IID_IPcmReader, &object), E_FAIL);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(loader.GetModules().GetCount(), 0);
}

// Objects made, shared and released on several threads at once: the counts are atomic, so no
// object is freed early or kept, and the module is free to unload once all are gone.
TEST(AsfServerConcurrency, CountsHoldAcrossThreads)
{
    ServerModule module;
    IClassFactory* factory = module.Factory(CLSID_PcmReaderWma);
    ASSERT_NE(factory, nullptr);
    void* object = nullptr;
    // This first reference is held until after the join, so the shared count moves between 1 and 5
    // while four threads run and cannot reach 0 early.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPcmReader, &object), S_OK);
    auto* shared = static_cast<IPcmReader*>(object);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                shared->AddRef();
                void* own = nullptr;
                // Each private object has exactly one reference, so its Release must return 0
                // whatever the other threads do. The shared object's Release result depends on
                // timing and is not checked.
                if (factory->CreateInstance(nullptr, IID_IPcmReader, &own) != S_OK)
                    ++failures;
                else if (static_cast<IPcmReader*>(own)->Release() != 0)
                    ++failures;
                shared->Release();
            }
        });
    }
    // The threads use the factory, the shared object and the failure counter by reference, so they
    // must finish before the checks and releases below.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // The 2000 private objects are gone, and the shared one alone still holds the module.
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(shared->Release(), 0u);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
    factory->Release();
}

} // namespace
