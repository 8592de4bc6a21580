/*
 * Checks the array and container templates, above all who owns an element after it is added.
 * CVectorArray stores plain values, CCVArray adds a reference of its own, CUPtrContainer takes
 * over the caller's reference, and CPtrContainer deletes plain objects. Tests on the
 * ContainerCounting fixture build elements that count themselves in a shared tracker, which turns
 * a leak or an early delete into a wrong number. The serialization tests write a list to a memory
 * file, compare the bytes, and then feed in damaged data to see that the old list survives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "Archive.h"
#include "BaseResults.h"
#include "CCVArray.h"
#include "CCVBase.h"
#include "CCVSimpleArray.h"
#include "CCVString.h"
#include "CPtrContainer.h"
#include "CUPtrContainer.h"
#include "CVectorArray.h"
#include "CvExceptions.h"

namespace {

// ---------------------------------------------------------------- CVectorArray

CVectorArray<LONG> MakeArray(std::initializer_list<LONG> values)
{
    CVectorArray<LONG> a;
    for (LONG v : values)
        a.Add(v);
    return a;
}

std::vector<LONG> Contents(const CVectorArray<LONG>& a)
{
    return std::vector<LONG>(a.begin(), a.end());
}

TEST(CVectorArray, AddReturnsIndexOfNewElement)
{
    CVectorArray<LONG> a;
    EXPECT_EQ(a.Add(10), 0);
    a.Add(11);
    a.Add(12);
    EXPECT_EQ(a.Add(13), 3);
    EXPECT_EQ(a.GetCount(), 4);
    EXPECT_EQ(a.GetSize(), 4);
    EXPECT_EQ(a.GetUpperBound(), 3);
    EXPECT_EQ(a[3], 13);
}

TEST(CVectorArray, InvalidIndexThrowsOutOfRange)
{
    CVectorArray<LONG> a = MakeArray({1, 2, 3});
    const CVectorArray<LONG>& ca = a;
    // With three elements these are the first invalid indexes on either side, one further on, and
    // both ends of the LONG range, where careless index arithmetic would overflow.
    for (LONG index : {-1, 3, 4, LONG(0x7FFFFFFF), LONG(-0x7FFFFFFF - 1)}) {
        SCOPED_TRACE(index);
        EXPECT_THROW(a.GetAt(index), std::out_of_range);
        EXPECT_THROW(ca.GetAt(index), std::out_of_range);
        EXPECT_THROW(a[index], std::out_of_range);
        EXPECT_THROW(a.SetAt(index, 9), std::out_of_range);
        EXPECT_THROW(a.RemoveAt(index), std::out_of_range);
    }
    try {
        a.GetAt(3);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    // None of the refused calls may have changed the contents.
    EXPECT_EQ(Contents(a), (std::vector<LONG>{1, 2, 3}));
}

TEST(CVectorArray, EmptyArrayHasNoDataAndUpperBoundMinusOne)
{
    CVectorArray<INT64> a;
    EXPECT_EQ(a.GetUpperBound(), -1);
    // An empty array gives null instead of a pointer to reserved storage, and does so again after
    // RemoveAll.
    EXPECT_EQ(a.GetData(), nullptr);
    a.Add(5);
    ASSERT_NE(a.GetData(), nullptr);
    EXPECT_EQ(a.GetData()[0], 5);
    a.RemoveAll();
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetCount(), 0);
}

TEST(CVectorArray, InsertAtPositions)
{
    struct Case {
        LONG index;
        std::vector<LONG> expected;
    };
    // Every case starts from {1, 2, 3}. An index beyond the count is not an error here, unlike in
    // SetAt and RemoveAt.
    const Case cases[] = {
        {0, {9, 1, 2, 3}},
        {1, {1, 9, 2, 3}},
        {2, {1, 2, 9, 3}},
        {3, {1, 2, 3, 9}},  // at the end
        {8, {1, 2, 3, 9}},  // count + 5 appends
        {-1, {1, 2, 3, 9}}, // negative compares as a huge unsigned index: appends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        CVectorArray<LONG> a = MakeArray({1, 2, 3});
        a.InsertAt(c.index, 9);
        EXPECT_EQ(Contents(a), c.expected);
    }
}

TEST(CVectorArray, SetSizeZeroFillsOrTruncates)
{
    CVectorArray<ULONG> a;
    a.Add(7);
    a.SetSize(4);
    ASSERT_EQ(a.GetCount(), 4);
    EXPECT_EQ(a[0], 7u);
    for (LONG i = 1; i < 4; ++i)
        EXPECT_EQ(a[i], 0u);
    a.SetSize(1);
    EXPECT_EQ(a.GetCount(), 1);
    EXPECT_EQ(a[0], 7u);
    // Shrink then grow: the reused slots are zero again, not the old values.
    a.Add(8);
    // The array was {7, 8}; cutting it to one element and growing again must give {7, 0}.
    a.SetSize(1);
    a.SetSize(2);
    EXPECT_EQ(a[1], 0u);

    // A record of mixed member types, to show that new slots are zeroed as a whole and not only
    // for plain numbers.
    struct Rec {
        int a;
        double b;
        void* p;
    };
    CVectorArray<Rec> recs;
    recs.SetSize(3);
    for (LONG i = 0; i < 3; ++i) {
        EXPECT_EQ(recs[i].a, 0);
        EXPECT_EQ(recs[i].b, 0.0);
        EXPECT_EQ(recs[i].p, nullptr);
    }
    // A negative size empties the array instead of throwing or being taken as a huge unsigned
    // count.
    recs.SetSize(-4);
    EXPECT_EQ(recs.GetCount(), 0);
}

TEST(CVectorArray, SetAtRemoveAtAppend)
{
    CVectorArray<LONG> a = MakeArray({1, 2, 3, 4});
    a.SetAt(1, 20);
    a.RemoveAt(0);
    // Setting index 1 gives {1, 20, 3, 4}, and removing index 0 shifts the rest down.
    EXPECT_EQ(Contents(a), (std::vector<LONG>{20, 3, 4}));
    a.RemoveAt(2);
    EXPECT_EQ(Contents(a), (std::vector<LONG>{20, 3}));

    CVectorArray<LONG> b = MakeArray({5, 6});
    a.Append(b);
    EXPECT_EQ(Contents(a), (std::vector<LONG>{20, 3, 5, 6}));
    EXPECT_EQ(Contents(b), (std::vector<LONG>{5, 6}));
    // The source grows while it is being read, so the number of elements to copy has to be fixed
    // before the first one is added.
    a.Append(a); // appending itself doubles the contents
    EXPECT_EQ(Contents(a), (std::vector<LONG>{20, 3, 5, 6, 20, 3, 5, 6}));
}

TEST(CVectorArray, CopiesOwnTheirElements)
{
    CVectorArray<LONG> a = MakeArray({1, 2});
    CVectorArray<LONG> b;
    // The old element shows that assignment replaces the contents and does not append to them.
    b.Add(99);
    b = a;
    EXPECT_EQ(Contents(b), (std::vector<LONG>{1, 2}));
    b.SetAt(0, 50);
    b.Add(3);
    EXPECT_EQ(Contents(a), (std::vector<LONG>{1, 2}));
    CVectorArray<LONG> c(a);
    a.RemoveAll();
    EXPECT_EQ(Contents(c), (std::vector<LONG>{1, 2}));
    CVectorArray<LONG>& alias = c;
    c = alias; // self-assignment keeps the contents
    EXPECT_EQ(Contents(c), (std::vector<LONG>{1, 2}));
}

TEST(CVectorArray, RemoveAllDoesNotDeletePointers)
{
    LONG target = 5;
    CVectorArray<LONG*> a;
    a.Add(&target);
    a.RemoveAll(); // would be a bad free under ASan if the pointer were deleted
    EXPECT_EQ(target, 5);
}

TEST(CVectorArray, HoldsStrings)
{
    CVectorArray<CCVString> names;
    names.Add(CCVString(u"a.mp3"));
    names.Add(CCVString(u"b.mp3"));
    CVectorArray<CCVString> copy(names);
    copy.SetAt(0, CCVString(u"changed"));
    EXPECT_TRUE(names[0].Equals(u"a.mp3")); // the copy has strings of its own
    names.Append(copy);
    names.RemoveAt(0);
    // Appending gives a, b, changed, b; removing the first leaves three.
    ASSERT_EQ(names.GetCount(), 3);
    EXPECT_TRUE(names[0].Equals(u"b.mp3"));
    EXPECT_TRUE(names[1].Equals(u"changed"));
    names.SetSize(5);
    // For class elements a slot added by SetSize is a default-constructed object, here an empty
    // string.
    EXPECT_TRUE(names[4].IsEmpty());
}

// ---------------------------------------------------------------- counted element helper

// Counts live objects and serialises one LONG value.
struct Tracker {
    int live = 0;
    int destroyed = 0;
};
// Has to point to a tracker before a counted object is built, since constructors and destructors
// use it unchecked. It is null outside the ContainerCounting tests.
Tracker* g_tracker = nullptr;

class CCounted : public CCVBase {
public:
    CCounted() : m_value(0) { ++g_tracker->live; }
    explicit CCounted(LONG v) : m_value(v) { ++g_tracker->live; }
    ~CCounted() override
    {
        --g_tracker->live;
        ++g_tracker->destroyed;
    }
    // Storing writes any value, but loading refuses negative ones. That lets a test make a
    // well-formed stream fail in the middle of a list, at a point where the element object already
    // exists and has to be released.
    void Serialize(CArchive& ar)
    {
        if (ar.IsStoring()) {
            ar << m_value;
        } else {
            ar >> m_value;
            if (m_value < 0) // a stored value that the element rejects
                throw CArchiveException(CArchiveException::badSchema);
        }
    }
    LONG m_value;
};

class ContainerCounting : public ::testing::Test {
protected:
    void SetUp() override { g_tracker = &m_tracker; }
    // Runs after the test body's locals are gone, so containers have already let go of their
    // elements and anything still alive has leaked.
    void TearDown() override
    {
        EXPECT_EQ(m_tracker.live, 0);
        g_tracker = nullptr;
    }
    Tracker m_tracker;
};

// ---------------------------------------------------------------- CCVArray

TEST_F(ContainerCounting, CCVArrayHoldsItsOwnReference)
{
    auto* item = new CCounted(1);
    {
        CCVArray<CCounted> array;
        EXPECT_EQ(array.Add(item), 0);
        // The creator's reference plus the array's. Once the creator releases, the array's is the
        // only one left.
        EXPECT_EQ(item->GetRefCount(), 2);
        EXPECT_EQ(item->Release(), 1); // the creator lets go
        EXPECT_EQ(m_tracker.destroyed, 0);
        EXPECT_EQ(array.GetAt(0), item);
        EXPECT_EQ(item->GetRefCount(), 1); // GetAt adds no reference
        // The result is 0 although the element lands at index 1, so it is no index as it is with
        // CVectorArray::Add.
        EXPECT_EQ(array.Add(nullptr), 0);  // NULL is stored without a reference
        EXPECT_EQ(array.GetCount(), 2u);
        EXPECT_EQ(array.GetAt(1), nullptr);
    }
    EXPECT_EQ(m_tracker.destroyed, 1);
}

TEST(CCVArray, StringIsFreedWithTheArray)
{
    auto* text = new CCVString(u"C:/Music/a.mp3");
    EXPECT_EQ(text->GetRefCount(), 1);
    auto* array = new CCVArray<CCVString>;
    array->Add(text);
    // The same count as with the test class, now with a real engine type that the array must free
    // when it is released itself.
    EXPECT_EQ(text->GetRefCount(), 2);
    text->Release();
    EXPECT_EQ(text->GetRefCount(), 1);
    EXPECT_TRUE(array->GetAt(0)->Equals(u"C:/Music/a.mp3"));
    array->Release(); // the array is a CCVBase too; ASan reports a leak if the string survives
}

TEST_F(ContainerCounting, CCVArrayGetAtPastEndThrowsCCVException)
{
    CCVArray<CCounted> array;
    EXPECT_THROW(array.GetAt(0), CCVException);
    auto* item = new CCounted;
    array.Add(item);
    // The array is now the sole owner; without this release the tracker would report the item as
    // leaked.
    item->Release();
    EXPECT_NO_THROW(array.GetAt(0));
    try {
        array.GetAt(1);
        FAIL();
    } catch (const CCVException& e) { // thrown by value
        EXPECT_STREQ(e.GetText(), "Generic exception occured");
    }
}

// ---------------------------------------------------------------- CCVSimpleArray

TEST(CCVSimpleArray, GetAtAndElementAt)
{
    CCVSimpleArray<INT64> a;
    a.Add(10);
    a.Add(20);
    EXPECT_EQ(a.GetCount(), 2u);

    // The odd start value shows whether a failed GetAt wrote to the output. GetAt reports a bad
    // index by its result, while ElementAt, which has to return a reference, throws.
    INT64 out = -7;
    EXPECT_EQ(a.GetAt(1, out), CV_OK);
    EXPECT_EQ(out, 20);
    out = -7;
    EXPECT_EQ(a.GetAt(2, out), CV_ERR_INDEX);
    EXPECT_EQ(out, -7);
    // A bounds check that first added 1 to this index would wrap to 0 and let it through.
    EXPECT_EQ(a.GetAt(0xFFFFFFFFu, out), CV_ERR_INDEX);
    EXPECT_EQ(out, -7);

    a.ElementAt(0) = 11;
    EXPECT_EQ(a.ElementAt(0), 11);
    EXPECT_THROW(a.ElementAt(2), CCVException);
    a.RemoveAll();
    EXPECT_THROW(a.ElementAt(0), CCVException);
    EXPECT_EQ(a.GetAt(0, out), CV_ERR_INDEX);
}

// ---------------------------------------------------------------- CUPtrContainer

TEST_F(ContainerCounting, CUPtrContainerTakesOverReferences)
{
    auto* a = new CCounted(1);
    auto* b = new CCounted(2);
    auto* c = new CCounted(3);
    {
        // The list takes over the one reference each object was created with, so the test must not
        // release a, b or c itself.
        CUPtrContainer<CCounted> list;
        EXPECT_TRUE(list.Add(a));
        EXPECT_TRUE(list.Add(b));
        EXPECT_TRUE(list.Add(c));
        // Null is refused here, while CCVArray stores it.
        EXPECT_FALSE(list.Add(nullptr));
        EXPECT_EQ(a->GetRefCount(), 1); // no extra reference
        EXPECT_EQ(list.GetCount(), 3u);

        CCounted* out = nullptr;
        EXPECT_TRUE(list.GetAt(1, &out));
        EXPECT_EQ(out, b);
        EXPECT_EQ(b->GetRefCount(), 1);
        // Set to a known object first, to show that a failed GetAt leaves the output alone.
        out = a;
        EXPECT_FALSE(list.GetAt(3, &out));
        EXPECT_EQ(out, a);

        // Past the end: nothing changes and nothing is released.
        list.RemoveAt(3);
        list.RemoveAt(0xFFFFFFFFu);
        EXPECT_EQ(list.GetCount(), 3u);
        EXPECT_EQ(m_tracker.destroyed, 0);

        list.RemoveAt(1);
        EXPECT_EQ(m_tracker.destroyed, 1);
        EXPECT_TRUE(list.GetAt(1, &out));
        EXPECT_EQ(out, c);

        list.ReleaseAll();
        EXPECT_EQ(list.GetCount(), 0u);
        // One object went with RemoveAt and two with ReleaseAll. The list can be filled again
        // afterwards, and its destructor releases the fourth.
        EXPECT_EQ(m_tracker.destroyed, 3);
        list.Add(new CCounted(4));
    }
    EXPECT_EQ(m_tracker.destroyed, 4);
}

std::vector<LONG> Values(const CUPtrContainer<CCounted>& list)
{
    std::vector<LONG> v;
    for (unsigned i = 0; i < list.GetCount(); ++i) {
        CCounted* p = nullptr;
        // GetAt adds no reference, so there is nothing to release here.
        list.GetAt(i, &p);
        v.push_back(p->m_value);
    }
    return v;
}

TEST_F(ContainerCounting, CUPtrContainerSerializeRoundTrip)
{
    CMemFile file;
    {
        CUPtrContainer<CCounted> list;
        for (LONG v : {5, 0x7FFF, 70000})
            list.Add(new CCounted(v));
        CArchive ar(&file, CArchive::store);
        list.Serialize(ar);
        // Closing pushes the archive's buffered bytes into the file; before that the file's length
        // and contents may be incomplete.
        ar.Close();
    }
    // Count, then each element: little-endian, field by field.
    ASSERT_EQ(file.GetLength(), 16u);
    // 70000 is 0x11170, stored low byte first as 70 11 01 00; 0x7FFF becomes FF 7F 00 00.
    const BYTE expected[16] = {3, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0x7F, 0, 0, 0x70, 0x11, 0x01, 0};
    EXPECT_EQ(std::memcmp(file.GetBuffer(), expected, 16), 0);

    file.SeekToBegin();
    CUPtrContainer<CCounted> loaded;
    loaded.Add(new CCounted(99)); // replaced by the load
    CArchive in(&file, CArchive::load);
    loaded.Serialize(in);
    EXPECT_EQ(Values(loaded), (std::vector<LONG>{5, 0x7FFF, 70000}));
    // The element with value 99 was released by the load and the first list is gone, so only the
    // three loaded ones remain.
    EXPECT_EQ(m_tracker.live, 3);
}

TEST_F(ContainerCounting, CUPtrContainerLoadFailuresKeepOldList)
{
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
    };
    // In order: a count no data could back, three elements promised but two present, a second
    // element cut after two bytes, a second element that reads as -1 and is refused, and a count
    // of only two bytes.
    const Case cases[] = {
        {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}},
        {"count past data", {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
        {"truncated element", {2, 0, 0, 0, 1, 0, 0, 0, 2, 0}},
        {"element rejects its data", {2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"no count", {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> bytes = c.bytes;
        CMemFile file(bytes.data(), UINT(bytes.size()));
        CUPtrContainer<CCounted> list;
        list.Add(new CCounted(42));
        CArchive ar(&file, CArchive::load);
        EXPECT_THROW(list.Serialize(ar), CArchiveException);
        // The load may replace the old elements only after the whole stream has been read without
        // an error.
        EXPECT_EQ(Values(list), (std::vector<LONG>{42}));
        list.ReleaseAll();
        // With the original element released by the line above, anything still counted would be a
        // half-loaded one.
        EXPECT_EQ(m_tracker.live, 0); // partially loaded elements were released
    }
}

// A count of zero is valid data and not a failure, so it does replace the old list.
TEST_F(ContainerCounting, CUPtrContainerLoadsEmptyList)
{
    BYTE bytes[] = {0, 0, 0, 0};
    CMemFile file(bytes, sizeof bytes);
    CUPtrContainer<CCounted> list;
    list.Add(new CCounted(1));
    CArchive ar(&file, CArchive::load);
    list.Serialize(ar);
    EXPECT_EQ(list.GetCount(), 0u);
}

// ---------------------------------------------------------------- CPtrContainer

class CPlain {
public:
    explicit CPlain(int v) : m_value(v) { ++g_tracker->live; }
    virtual ~CPlain() { --g_tracker->live, ++g_tracker->destroyed; }
    int m_value;
};
class CDerivedPlain : public CPlain {
public:
    explicit CDerivedPlain(int v) : CPlain(v), m_extra(new int(v)) {}
    ~CDerivedPlain() override { delete m_extra; } // leaks under ASan unless deleted virtually
    int* m_extra;
};

std::vector<int> Values(const CPtrContainer<CPlain>& list)
{
    std::vector<int> v;
    for (unsigned i = 0; i < list.GetCount(); ++i) {
        CPlain* p = nullptr;
        list.GetAt(i, &p);
        v.push_back(p->m_value);
    }
    return v;
}

TEST_F(ContainerCounting, CPtrContainerOwnsAndDeletes)
{
    {
        CPtrContainer<CPlain> list;
        list.Add(new CPlain(1));
        list.Add(new CDerivedPlain(3));
        list.InsertAt(1, new CPlain(2));
        list.InsertAt(0, new CPlain(0));
        list.InsertAt(100, new CDerivedPlain(4));
        // The list grows as {1}, {1, 3}, {1, 2, 3}, {0, 1, 2, 3}; index 100 is past the end and
        // appends the 4.
        EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 4}));

        CPlain* out = nullptr;
        EXPECT_FALSE(list.GetAt(5, &out));
        EXPECT_EQ(out, nullptr);

        list.RemoveAt(5); // past the end: nothing
        EXPECT_EQ(m_tracker.destroyed, 0);
        // Removes the object with value 3, a derived one held through a base pointer.
        list.RemoveAt(3);
        EXPECT_EQ(m_tracker.destroyed, 1);
        EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 4}));

        list.DeleteAll();
        EXPECT_EQ(list.GetCount(), 0u);
        // One object from RemoveAt and the four that were left.
        EXPECT_EQ(m_tracker.destroyed, 5);
        list.Add(new CDerivedPlain(7));
    }
    EXPECT_EQ(m_tracker.destroyed, 6);
}

} // namespace
