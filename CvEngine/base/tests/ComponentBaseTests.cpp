/*
 * Checks the reference-counting and interface-lookup rules of the component base classes by
 * driving small local classes through them. Most of these local classes report their destruction
 * through a counter that the test owns, so an early, late or missing release shows up as a wrong
 * number. Objects start with one reference that belongs to whoever created them, and the tests
 * then follow the count through each query, copy and release. The last test leaves counting aside
 * and has four threads compete for one token.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CCVBase.h"
#include "CCVData.h"
#include "ComUtil.h"
#include "CSingleThreadToken.h"
#include "CSmartPtr.h"
#include "CSmartPtrTarget.h"
#include "CUnknown.h"
#include "CUnknownStandAlone.h"

namespace {

// {6B1B4A50-0E4C-4C2B-9E0A-3D8F5A6E7C01}
constexpr IID IID_ITestThing = {0x6B1B4A50, 0x0E4C, 0x4C2B, {0x9E, 0x0A, 0x3D, 0x8F, 0x5A, 0x6E, 0x7C, 0x01}};

class ITestThing : public IUnknown {
public:
    virtual int Value() = 0;
};

struct Counters {
    int finalReleases = 0;
    int destroyed = 0;
};

// Both bases bring in an IUnknown: calls through ITestThing go to the outer unknown, while the
// Nondelegating methods work on this object alone. The counters must outlive the part, because its
// destructor still writes to them.
class CTestPart : public CUnknown, public ITestThing {
public:
    CTestPart(IUnknown* outer, Counters* c) : CUnknown(outer), m_c(c) {}
    ~CTestPart() override { ++m_c->destroyed; }
    DECLARE_CV_IUNKNOWN
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_ITestThing))
            return FinishQI(static_cast<ITestThing*>(this), ppv);
        // Unknown ids and IID_IUnknown itself are left to the base, which also clears the out
        // pointer on failure.
        return CUnknown::NondelegatingQueryInterface(riid, ppv);
    }
    void FinalRelease() override
    {
        // Counts before handing on to the base, so this class touches no member once the base has
        // done its own final release.
        ++m_c->finalReleases;
        CUnknown::FinalRelease();
    }
    int Value() override { return 7; }

private:
    Counters* m_c;
};

TEST(CUnknown, StandAloneObjectAnswersItsOwnUnknown)
{
    Counters c;
    // With a null outer the part acts as its own outer unknown, which is why the two pointers
    // compared next are equal.
    auto* part = new CTestPart(nullptr, &c);
    EXPECT_EQ(part->GetOuterUnknown(), part->GetNondelegatingUnknown());

    void* pv = nullptr;
    ASSERT_EQ(part->NondelegatingQueryInterface(IID_IUnknown, &pv), S_OK);
    EXPECT_EQ(pv, part->GetNondelegatingUnknown());
    // One reference from creation and one from the query just made.
    EXPECT_EQ(part->GetRefCount(), 2);

    // The interface's public IUnknown reaches the same object through the outer unknown.
    ITestThing* thing = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(pv)->QueryInterface(IID_ITestThing, reinterpret_cast<void**>(&thing)), S_OK);
    EXPECT_EQ(thing->Value(), 7);
    EXPECT_EQ(part->GetRefCount(), 3);

    // The count falls 3, 2, 1 whichever interface is released, because both pointers lead to the
    // same counter. The creator's reference goes last, and only that one triggers FinalRelease and
    // the destructor.
    EXPECT_EQ(thing->Release(), 2u);
    EXPECT_EQ(static_cast<IUnknown*>(pv)->Release(), 1u);
    EXPECT_EQ(c.finalReleases, 0);
    EXPECT_EQ(part->NondelegatingRelease(), 0u);
    EXPECT_EQ(c.finalReleases, 1);
    EXPECT_EQ(c.destroyed, 1);
}

TEST(CUnknown, UnknownIdClearsOutPointer)
{
    Counters c;
    auto* part = new CTestPart(nullptr, &c);
    // {00000000-0000-0000-0000-000000000099}
    const IID other = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x99}};
    // Starts as a non-null junk value, so the null check below proves that the failed query wrote
    // to it.
    void* pv = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(part->NondelegatingQueryInterface(other, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(part->GetRefCount(), 1);
    part->NondelegatingRelease();
}

// An outer object that aggregates a part: calls on the part's interfaces count on the outer.
class COuter : public CUnknown {
public:
    // The base is constructed before m_part, so GetNondelegatingUnknown can already be called
    // here. The outer keeps the part's first reference, which the destructor gives back through
    // the nondelegating release; an ordinary Release on the part would count on the outer instead.
    explicit COuter(Counters* c) : CUnknown(nullptr), m_part(new CTestPart(GetNondelegatingUnknown(), c)) {}
    ~COuter() override { m_part->NondelegatingRelease(); }
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // Asks the part's nondelegating side. A delegating query would come straight back to this
        // object and never end.
        if (IsEqualGUID(riid, IID_ITestThing))
            return m_part->NondelegatingQueryInterface(riid, ppv);
        return CUnknown::NondelegatingQueryInterface(riid, ppv);
    }

private:
    CTestPart* m_part;
};

TEST(CUnknown, AggregatedPartDelegatesToOuter)
{
    Counters c;
    auto* outer = new COuter(&c);
    ITestThing* thing = nullptr;
    ASSERT_EQ(outer->NondelegatingQueryInterface(IID_ITestThing, reinterpret_cast<void**>(&thing)), S_OK);
    // The reference for thing landed on the outer: one from creation plus one from the query.
    EXPECT_EQ(outer->GetRefCount(), 2);
    void* unk = nullptr;
    ASSERT_EQ(thing->QueryInterface(IID_IUnknown, &unk), S_OK);
    // Asking a part's interface for IUnknown must give the outer's identity, or clients could not
    // tell that both belong to one object.
    EXPECT_EQ(unk, outer->GetNondelegatingUnknown());
    static_cast<IUnknown*>(unk)->Release();
    thing->Release();
    // Dropping the client pointers only lowers the outer's count, so the part lives until the
    // outer's destructor lets it go.
    EXPECT_EQ(c.destroyed, 0);
    outer->NondelegatingRelease();
    EXPECT_EQ(c.destroyed, 1);
}

class CTestReader : public ITestThing, public CUnknownStandAlone {
public:
    explicit CTestReader(int* destroyed) : m_destroyed(destroyed) {}
    ~CTestReader() override { ++*m_destroyed; }
    DECLARE_CV_STANDALONE_IUNKNOWN
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override
    {
        // IUnknown is answered with the ITestThing pointer, so repeated queries give one and the
        // same identity. The reference is added by hand here because no FinishQI is involved.
        if (IsEqualGUID(riid, IID_ITestThing) || IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<ITestThing*>(this);
            AddRef();
            return S_OK;
        }
        return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
    }
    int Value() override { return 3; }

private:
    int* m_destroyed;
};

TEST(CUnknownStandAlone, DelegateAnswersWhatTheObjectDoesNot)
{
    int destroyedReader = 0, destroyedDelegate = 0;
    Counters c;
    auto* reader = new CTestReader(&destroyedReader);
    const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(reader->QueryInterface(other, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);

    auto* delegate = new CTestReader(&destroyedDelegate);
    EXPECT_EQ(reader->SetQueryDelegate(delegate), S_OK);
    // The creator and the reader each hold one. After the creator releases, the reader alone keeps
    // the delegate alive.
    EXPECT_EQ(delegate->GetRefCount(), 2);
    delegate->Release();
    // The object's own answer comes first.
    ITestThing* t = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_ITestThing, reinterpret_cast<void**>(&t)), S_OK);
    EXPECT_EQ(t, static_cast<ITestThing*>(reader));
    t->Release();
    EXPECT_EQ(reader->Release(), 0u);
    EXPECT_EQ(destroyedReader, 1);
    EXPECT_EQ(destroyedDelegate, 1); // released with the reader
    (void)c;
}

class CValue : public CCVBase {
public:
    explicit CValue(int* d) : m_d(d) {}
    ~CValue() override { ++*m_d; }

private:
    int* m_d;
};

TEST(CCVBase, ReleasePtr)
{
    CCVBase* none = nullptr;
    // A null pointer gives -1, which stays distinct from 0, the result when the last reference
    // goes.
    EXPECT_EQ(CCVBase::ReleasePtr(&none), -1);
    EXPECT_EQ(none, nullptr);

    int destroyed = 0;
    CCVBase* p = new CValue(&destroyed);
    p->AddRef();
    CCVBase* q = p;
    // The result is the number of references left: 2 falls to 1. Only q is cleared; p still points
    // to the living object.
    EXPECT_EQ(CCVBase::ReleasePtr(&q), 1);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(p->GetPayload(), nullptr);
    EXPECT_EQ(CCVBase::ReleasePtr(&p), 0);
    EXPECT_EQ(destroyed, 1);
}

// The live count is static and so shared by every test that uses this class; each must bring it
// back to zero.
class CItem : public CSmartPtrTarget {
public:
    static inline int live = 0;
    CItem() { ++live; }
    ~CItem() override { --live; }
};

TEST(CSmartPtr, AssignReleaseAndCreateNew)
{
    CSmartPtr<CItem> a;
    a.CreateNew();
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_EQ(CItem::live, 1);
    // CreateNew takes over the new object's first reference instead of adding a second one.
    EXPECT_EQ(a->GetRefCount(), 1);

    a.Assign(a); // same object: no count changes
    EXPECT_EQ(a->GetRefCount(), 1);

    CSmartPtr<CItem> b;
    b.Assign(a);
    EXPECT_EQ(a->GetRefCount(), 2);
    CSmartPtr<CItem> c2 = b;
    EXPECT_EQ(a->GetRefCount(), 3);
    c2.Release();
    EXPECT_TRUE(c2.IsEmpty());
    // Creating a new item first gives up the shared one: two items are alive and a is again the
    // only holder of the first.
    b.CreateNew();
    EXPECT_EQ(CItem::live, 2);
    EXPECT_EQ(a->GetRefCount(), 1);
    a.Release();
    b.Release();
    EXPECT_EQ(CItem::live, 0);
}

TEST(CSmartPtrDeathTest, EmptyDereferenceStopsTheProcess)
{
    // The threadsafe style runs the dying statement in a freshly started process, which matters in
    // a program that also starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CSmartPtr<CItem> empty;
    EXPECT_DEATH((void)empty->GetRefCount(), "empty pointer was dereferenced");
}

TEST(CCVData, CopyRules)
{
    const BYTE bytes[] = {1, 2, 3, 4};
    auto* d = new CCVData(4, bytes);
    BYTE out[8] = {};
    // The smaller of the two sizes decides how much is copied: a limit of 2 leaves out[2] at zero,
    // and a limit of 8 still copies the four bytes held.
    EXPECT_EQ(d->CopyTo(out, 2), 0);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(d->CopyTo(out, 8), 0);
    EXPECT_EQ(out[3], 4);
    d->Release();

    auto* empty = new CCVData(0, bytes);
    EXPECT_EQ(empty->GetSize(), 0u);
    EXPECT_EQ(empty->GetBytes(), nullptr);
    // With no bytes held, the copy reports -5 rather than succeeding with nothing done.
    EXPECT_EQ(empty->CopyTo(out, 8), -5);
    empty->Release();
}

TEST(ComUtil, SafeReleaseAndGuidDiffers)
{
    IUnknown* none = nullptr;
    SafeRelease(&none);
    int destroyed = 0;
    auto* r = new CTestReader(&destroyed);
    IUnknown* unk = static_cast<ITestThing*>(r);
    // Unlike CCVBase::ReleasePtr, this leaves the caller's pointer as it was, so unk dangles
    // afterwards and may only be compared, not used.
    SafeRelease(&unk);
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(unk, nullptr); // left unchanged

    GUID a = IID_ITestThing, b = IID_ITestThing;
    EXPECT_FALSE(GuidDiffers(a, b));
    // Changes one bit in the very last byte, so a comparison that stopped early would miss it.
    b.Data4[7] ^= 1;
    EXPECT_TRUE(GuidDiffers(a, b));
}

TEST(CSingleThreadToken, RecursiveAndSerialising)
{
    CSingleThreadToken token;
    {
        CSingleThreadLock outer(&token);
        CSingleThreadLock inner(&token); // same thread may take it again
    }
    int counter = 0; // plain int: only the token protects it
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CSingleThreadLock lock(&token);
                // fetch_add returns the earlier value, so anything but 0 means another thread is
                // between the lock and the fetch_sub.
                if (inside.fetch_add(1) != 0)
                    overlap = true;
                ++counter;
                inside.fetch_sub(1);
            }
        });
    for (auto& th : threads)
        th.join();
    // Four threads of 20000 rounds each; a lost update would leave the total below 80000.
    EXPECT_EQ(counter, 80000);
    EXPECT_FALSE(overlap);

    // A copy has a lock of its own: holding the original does not block it.
    CSingleThreadToken copy(token);
    CSingleThreadLock hold(&token);
    // If the copy shared the original's lock, this thread would wait for hold while join waits for
    // the thread, so the failure would be a hang and not a failed expectation.
    std::thread other([&] { CSingleThreadLock l(&copy); });
    other.join();
}

} // namespace
