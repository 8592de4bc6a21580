// A component shared library for the loader tests. What it exports depends on how it is
// built: CV_TEST_EXPORT_CLASS_OBJECT adds DllGetClassObject (classes A, B and the failing
// one), CV_TEST_EXPORT_HOST_INSTANCE adds CreateEffectHostInstance. Built with hidden
// visibility, so only the entry points below are exported.
#include <atomic>
#include <new>

#include "TestComponent.h"

#define CV_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#if defined(CV_TEST_EXPORT_CLASS_OBJECT) || defined(CV_TEST_EXPORT_HOST_INSTANCE)
class CTestObject final : public ITestComponent {
public:
    explicit CTestObject(int tag) : m_tag(tag) {}
    virtual ~CTestObject() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ITestComponent)) {
            *ppv = static_cast<ITestComponent*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        const ULONG n = --m_count;
        if (n == 0)
            delete this;
        return n;
    }
    int GetClassTag() override { return m_tag; }

private:
    std::atomic<ULONG> m_count{1};
    int m_tag;
};

// Makes an object of tag and answers riid on it; the creation reference is dropped so that
// the caller holds the only one.
HRESULT CreateTestObject(int tag, REFIID riid, void** ppv)
{
    auto* object = new (std::nothrow) CTestObject(tag);
    if (object == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}
#endif

#ifdef CV_TEST_EXPORT_CLASS_OBJECT
class CTestFactory final : public IClassFactory {
public:
    explicit CTestFactory(int tag) : m_tag(tag) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factories are static objects: counting would only guard against deletion.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        if (m_tag == 0)
            return E_OUTOFMEMORY;
        return CreateTestObject(m_tag, riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    int m_tag;
};

CTestFactory g_factoryA(kTestTagA);
CTestFactory g_factoryB(kTestTagB);
CTestFactory g_factoryFailing(0);
#endif

} // namespace

#ifdef CV_TEST_EXPORT_CLASS_OBJECT
CV_TEST_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    CTestFactory* factory = nullptr;
    if (IsEqualGUID(clsid, CLSID_TestComponentA))
        factory = &g_factoryA;
    else if (IsEqualGUID(clsid, CLSID_TestComponentB))
        factory = &g_factoryB;
    else if (IsEqualGUID(clsid, CLSID_TestComponentFailing))
        factory = &g_factoryFailing;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(riid, ppv);
}
#endif

#ifdef CV_TEST_EXPORT_HOST_INSTANCE
CV_TEST_EXPORT HRESULT CreateEffectHostInstance(void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    return CreateTestObject(kTestTagHost, IID_ITestComponent, ppv);
}
#endif

// Present in every build, so that a build with neither entry point is still a loadable
// library with an export.
CV_TEST_EXPORT int CvTestComponentVersion()
{
    return 1;
}
