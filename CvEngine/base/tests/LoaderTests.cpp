/*
 * These tests exercise CLocalCoCreate, which maps class ids to shared library files, loads a file
 * on demand and creates objects from it. The fixture registers test components on its own loader,
 * and the tests then call CreateInstance and compare the result code, the returned pointer and the
 * module list from GetModules. That list is how they observe loading: one entry per file, with a
 * reference count that grows with creation attempts that reach the file. Some tests build further
 * loaders or use g_localCoCreate, to show what belongs to one loader and what is built in. The
 * component files must lie in the program folder, since that is where a loader looks until
 * SetModuleFolder names another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CLocalCoCreate.h"
#include "IVideoEngine.h"
#include "IVideoMix.h"
#include "TestComponent.h"

namespace fs = std::filesystem;

namespace {

// {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F20}: served by CvTestHostOnly.so
constexpr CLSID CLSID_TestHostOnly = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x20}};
// {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F21}: mapped to CvTestNoEntry.so
constexpr CLSID CLSID_TestNoEntry = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x21}};
// {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F22}: mapped to a file that does not exist
constexpr CLSID CLSID_TestMissingFile = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x22}};
// {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F23}: mapped to nothing
constexpr CLSID CLSID_TestUnknown = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x23}};

// A loader of its own per test (so module counts start at zero) that knows the test
// components in the program folder, where the build puts them beside this executable.
class LoaderTest : public ::testing::Test {
protected:
    // Registering only records the mapping. Four file names are registered here, one of them for a
    // file that does not exist, yet tests that create from a single file still expect exactly one
    // listed module.
    void SetUp() override
    {
        for (const CLSID& clsid : {CLSID_TestComponentA, CLSID_TestComponentB, CLSID_TestComponentFailing,
                                   CLSID_TestComponentUnserved})
            m_loader.RegisterComponentFile(clsid, "CvTestComponent.so");
        m_loader.RegisterComponentFile(CLSID_TestHostOnly, "CvTestHostOnly.so");
        m_loader.RegisterComponentFile(CLSID_TestNoEntry, "CvTestNoEntry.so");
        m_loader.RegisterComponentFile(CLSID_TestMissingFile, "CvMissingComponent.so");
    }

    // Creates an ITestComponent and returns its class tag; 0 on failure (*hr holds the result).
    int CreateTag(REFCLSID clsid, HRESULT* hr)
    {
        ITestComponent* component = nullptr;
        *hr = m_loader.CreateInstance(clsid, IID_ITestComponent, reinterpret_cast<void**>(&component));
        if (FAILED(*hr)) {
            EXPECT_EQ(component, nullptr);
            return 0;
        }
        // The tag is read before Release, because the component may be destroyed by it.
        const int tag = component->GetClassTag();
        component->Release();
        return tag;
    }

    CLocalCoCreate m_loader;
};

TEST_F(LoaderTest, OneFileServingTwoClassesIsListedOnceWithTwoReferences)
{
    // Starting from a failure code means S_OK can only have come from the loader.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(CreateTag(CLSID_TestComponentA, &hr), kTestTagA);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(CreateTag(CLSID_TestComponentB, &hr), kTestTagB);
    EXPECT_EQ(hr, S_OK);

    const CVectorArray<LOCOCR_DLLREF> modules = m_loader.GetModules();
    ASSERT_EQ(modules.GetCount(), 1);
    EXPECT_NE(modules[0].module, nullptr);
    // CreateTag has already released both components, so the 2 counts loads made for creations,
    // not objects still alive.
    EXPECT_EQ(modules[0].references, 2);
    EXPECT_EQ(modules[0].reserved1, -1);
    EXPECT_EQ(modules[0].reserved2, -1);
}

// Each way a creation can fail: its result, and whether the file stays listed.
struct FAILURE_CASE {
    const char* id;
    // Points at class id constants with static storage, so the table can hold plain addresses.
    const CLSID* clsid;
    HRESULT expected;
    // True when the file itself loads and the failure comes later. In that case the module keeps
    // its entry and its count although no object was created.
    bool listed;
};

const FAILURE_CASE kFailureCases[] = {
    {"UnknownClassId", &CLSID_TestUnknown, E_FAIL, false},
    {"MissingFile", &CLSID_TestMissingFile, E_FAIL, false},
    {"NeitherEntryPoint", &CLSID_TestNoEntry, E_FAIL, true},
    {"ClassNotServedByItsFile", &CLSID_TestComponentUnserved, CLASS_E_CLASSNOTAVAILABLE, true},
    {"FactoryFails", &CLSID_TestComponentFailing, E_OUTOFMEMORY, true},
};

TEST_F(LoaderTest, FailuresAreReturnedCleanly)
{
    for (const FAILURE_CASE& c : kFailureCases) {
        SCOPED_TRACE(c.id);
        // A fresh loader per case keeps the counts apart: two attempts on one file must give
        // exactly 2, with nothing carried over from the previous row.
        CLocalCoCreate loader;
        for (const CLSID& clsid : {CLSID_TestComponentFailing, CLSID_TestComponentUnserved})
            loader.RegisterComponentFile(clsid, "CvTestComponent.so");
        loader.RegisterComponentFile(CLSID_TestNoEntry, "CvTestNoEntry.so");
        loader.RegisterComponentFile(CLSID_TestMissingFile, "CvMissingComponent.so");

        // A non-null dummy value that is never dereferenced. It makes the null check below prove
        // that the loader clears the output on failure, which a pointer starting at null could not
        // show.
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(loader.CreateInstance(*c.clsid, IID_IUnknown, &object), c.expected);
        EXPECT_EQ(object, nullptr);
        // A second attempt behaves the same; a loaded file is counted again.
        EXPECT_EQ(loader.CreateInstance(*c.clsid, IID_IUnknown, &object), c.expected);
        const CVectorArray<LOCOCR_DLLREF> modules = loader.GetModules();
        if (c.listed) {
            // ASSERT leaves the whole test function, so a wrong count here also skips the
            // remaining rows.
            ASSERT_EQ(modules.GetCount(), 1);
            EXPECT_EQ(modules[0].references, 2);
        } else {
            EXPECT_EQ(modules.GetCount(), 0);
        }
    }
}

TEST_F(LoaderTest, RefusedInterfaceIsTheFactorysResult)
{
    // {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F30}
    constexpr IID kOtherInterface = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x30}};
    void* object = nullptr;
    EXPECT_EQ(m_loader.CreateInstance(CLSID_TestComponentA, kOtherInterface, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // A null output pointer has its own result, E_POINTER, even for a class and interface that
    // could be served.
    EXPECT_EQ(m_loader.CreateInstance(CLSID_TestComponentA, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(LoaderTest, EffectHostEntryPointIsUsedWithoutTheInterfaceId)
{
    // The file has no class factory; its CreateEffectHostInstance answers whatever is asked.
    IUnknown* object = nullptr;
    // IID_IClassFactory is requested, but the object that comes back is a component, not a
    // factory. It is therefore held as IUnknown and asked for ITestComponent through
    // QueryInterface.
    ASSERT_EQ(m_loader.CreateInstance(CLSID_TestHostOnly, IID_IClassFactory, reinterpret_cast<void**>(&object)), S_OK);
    ASSERT_NE(object, nullptr);
    ITestComponent* component = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_ITestComponent, reinterpret_cast<void**>(&component)), S_OK);
    EXPECT_EQ(component->GetClassTag(), kTestTagHost);
    component->Release();
    object->Release();
    EXPECT_EQ(m_loader.GetModules().GetCount(), 1);
}

TEST_F(LoaderTest, FileIsLoadedOnlyFromTheModuleFolder)
{
    HRESULT hr = E_FAIL;
    // Must run first: m_loader keeps the file loaded in this process while the second loader
    // searches the empty folder.
    ASSERT_EQ(CreateTag(CLSID_TestComponentA, &hr), kTestTagA); // loaded from the program folder

    // The same file name in another folder is not found through the copy already loaded nor
    // through the library search path.
    const fs::path empty = fs::temp_directory_path() / ("cv-loader-" + std::to_string(getpid()));
    fs::create_directories(empty);
    CLocalCoCreate loader;
    loader.RegisterComponentFile(CLSID_TestComponentA, "CvTestComponent.so");
    loader.SetModuleFolder(empty.c_str());
    void* object = nullptr;
    EXPECT_EQ(loader.CreateInstance(CLSID_TestComponentA, IID_ITestComponent, &object), E_FAIL);
    // A file that could not be loaded leaves no entry behind.
    EXPECT_EQ(loader.GetModules().GetCount(), 0);

    // Back to the program folder.
    loader.SetModuleFolder(nullptr);
    ASSERT_EQ(loader.CreateInstance(CLSID_TestComponentA, IID_ITestComponent, &object), S_OK);
    // The cast from void* is valid because the pointer was requested as ITestComponent.
    static_cast<ITestComponent*>(object)->Release();
    fs::remove_all(empty);
}

TEST_F(LoaderTest, WithoutAVideoModuleTheVideoInterfacesAreUnavailable)
{
    // The process id in the name keeps test processes running at the same time from sharing, and
    // deleting, one folder.
    const fs::path empty = fs::temp_directory_path() / ("cv-novideo-" + std::to_string(getpid()));
    fs::create_directories(empty);
    // With an empty folder the result does not depend on whether CvVideo.so was built beside the
    // executable.
    m_loader.SetModuleFolder(empty.c_str());
    for (const IID* iid : {&IID_IVideoEngine, &IID_IVideoMix, &IID_IUnknown}) {
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(m_loader.CreateInstance(CLSID_CvVideo, *iid, &object), E_FAIL);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(m_loader.GetModules().GetCount(), 0);
    fs::remove_all(empty);
}

TEST_F(LoaderTest, BuiltInTableComesFirstAndNamesEveryComponentFile)
{
    struct KNOWN {
        CLSID clsid;
        const char* file;
    };
    // Several class ids may share a file, as the two AsfSource.so rows do.
    const KNOWN known[] = {
        {{0x149F1A4E, 0x544C, 0x4A9F, {0x83, 0x60, 0xA4, 0x8D, 0x64, 0x8F, 0x91, 0x68}}, "Mp3Source.so"},
        {{0xBE095DF6, 0x850A, 0x471C, {0xB4, 0xE9, 0x6C, 0x90, 0x62, 0x4C, 0x92, 0x20}}, "AsfSource.so"},
        {{0xD4BFD111, 0xB995, 0x411C, {0x99, 0xAD, 0x73, 0x95, 0x37, 0x85, 0xDB, 0xB6}}, "AsfSource.so"},
        {{0xBDB30AB4, 0x03C4, 0x4B0F, {0xA9, 0x9F, 0x96, 0x29, 0x17, 0xE8, 0x13, 0x0A}}, "AsfCaster.so"},
        {{0xF958D2EF, 0x14B7, 0x4290, {0x90, 0xF5, 0x52, 0x62, 0x38, 0x1F, 0x17, 0x9A}}, "DiscBurner.so"},
        {CLSID_CvVideo, "CvVideo.so"},
        {{0x782EF4A4, 0x409D, 0x4BA1, {0x84, 0x9F, 0x5C, 0x17, 0xB9, 0x03, 0x6E, 0x36}}, "DShowSource.so"},
        {{0x34B3D85F, 0xC4FC, 0x40AC, {0x94, 0xA8, 0xD7, 0x5F, 0x33, 0x34, 0x8F, 0xD3}}, "Mp3Sink.so"},
        {{0x16E785F8, 0x6450, 0x4460, {0xA8, 0x3A, 0x24, 0x3B, 0x95, 0x5D, 0x27, 0x86}}, "Publish.so"},
        {{0xB5BB1AFD, 0xBE98, 0x4CC7, {0xA6, 0x48, 0x47, 0x65, 0x69, 0xF7, 0x5F, 0x7F}}, "EffectHost.so"},
    };
    for (const KNOWN& k : known) {
        m_loader.RegisterComponentFile(k.clsid, "Replacement.so"); // never wins over the table
        EXPECT_EQ(m_loader.FindComponentFile(k.clsid), k.file);
        // Nothing was registered on the global loader here, so this answer comes from the built-in
        // table alone.
        EXPECT_EQ(g_localCoCreate.FindComponentFile(k.clsid), k.file);
    }
    // Registrations belong to one loader: SetUp mapped this class on m_loader, and the global
    // loader does not know it.
    EXPECT_EQ(g_localCoCreate.FindComponentFile(CLSID_TestComponentA), "");
}

TEST_F(LoaderTest, ConcurrentCreationsCountEveryLoad)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is never resized, so the counters
    // need no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are running.
        threads.emplace_back([this, t, &failures] {
            for (int i = 0; i < kEach; ++i) {
                ITestComponent* component = nullptr;
                // Even i takes class B and odd i class A, so each thread makes 13 creations of B
                // and 12 of A, all from the same file.
                const CLSID& clsid = (i % 2) ? CLSID_TestComponentA : CLSID_TestComponentB;
                if (m_loader.CreateInstance(clsid, IID_ITestComponent, reinterpret_cast<void**>(&component)) != S_OK) {
                    ++failures[size_t(t)];
                    continue;
                }
                component->Release();
            }
        });
    }
    // All threads must be joined before the failure counters and the module list are read.
    for (std::thread& thread : threads)
        thread.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    const CVectorArray<LOCOCR_DLLREF> modules = m_loader.GetModules();
    ASSERT_EQ(modules.GetCount(), 1);
    // 4 threads with 25 creations each give 100. A lost update in the loader's counting would show
    // as a smaller number.
    EXPECT_EQ(modules[0].references, kThreads * kEach);
}

} // namespace
