// CArrayEx: bounds, growth by 10 items in whole pages, insertion, and a growth that finds no
// memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CArrayEx.h"

namespace {

// Page memory that refuses the nth commit (and every in-place growth) while armed.
struct FailingPages {
    static inline int commitsLeft = -1; // -1: never fail
    static void* Commit(size_t bytes)
    {
        if (commitsLeft == 0)
            return nullptr;
        if (commitsLeft > 0)
            --commitsLeft;
        return CPageAllocator::Commit(bytes);
    }
    static bool ResizeInPlace(void*, size_t oldBytes, size_t newBytes)
    {
        // Within the pages already held the block "grows" without a call, as the real one does.
        return CPageAllocator::RoundToPages(oldBytes) == CPageAllocator::RoundToPages(newBytes);
    }
    static void Release(void* block, size_t bytes) { CPageAllocator::Release(block, bytes); }
};

TEST(CArrayExTest, OutOfRangeGetAtGivesZero)
{
    CArrayEx<int*> array;
    EXPECT_EQ(array.GetAt(0), nullptr);
    int a = 1, b = 2;
    array.Add(&a);
    array.Add(&b);
    EXPECT_EQ(array.GetAt(-1), nullptr);
    EXPECT_EQ(array.GetAt(array.GetCount()), nullptr);
    EXPECT_EQ(array.GetAt(1), &b);
    // SetAt outside the items stores nothing and answers the index.
    EXPECT_EQ(array.SetAt(5, &a), 5);
    EXPECT_EQ(array.GetCount(), 2);
    EXPECT_EQ(array.SetAt(0, &b), 0);
    EXPECT_EQ(array.GetAt(0), &b);
}

TEST(CArrayExTest, EleventhAddGrowsByTenAndKeepsTheItems)
{
    CArrayEx<intptr_t> array;
    for (intptr_t i = 0; i < 10; ++i)
        EXPECT_EQ(array.Add(i * 3), int(i));
    EXPECT_EQ(array.GetCapacity(), 10);
    EXPECT_EQ(array.Add(30), 10);
    EXPECT_EQ(array.GetCapacity(), 20);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(array.GetAt(i), intptr_t(i) * 3);
}

TEST(CArrayExTest, SetSizeZeroThenAddStartsANewBlock)
{
    CArrayEx<intptr_t> array;
    for (int i = 0; i < 25; ++i)
        array.Add(i);
    EXPECT_TRUE(array.SetSize(0));
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(array.Add(7), 0);
    EXPECT_EQ(array.GetCapacity(), 10);
    EXPECT_EQ(array.GetAt(0), 7);
    // Shrinking below the count cuts it.
    for (int i = 1; i < 8; ++i)
        array.Add(i);
    EXPECT_TRUE(array.SetSize(3));
    EXPECT_EQ(array.GetCount(), 3);
    EXPECT_EQ(array.GetAt(2), 2);
}

TEST(CArrayExTest, InsertAtMiddleAndEnd)
{
    struct Case {
        int index;
        std::vector<intptr_t> expected;
    };
    const Case cases[] = {
        {0, {99, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {4, {0, 1, 2, 3, 99, 4, 5, 6, 7, 8, 9}},
        {9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 99, 9}},
        {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 99}},
        {50, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 99}},
    };
    for (const Case& c : cases) {
        CArrayEx<intptr_t> array;
        for (int i = 0; i < 10; ++i)
            array.Add(i);
        // The array is full: the insertion grows it first.
        const int at = array.InsertAt(c.index, 99);
        EXPECT_EQ(at, std::min(c.index, 10)) << c.index;
        ASSERT_EQ(array.GetCount(), int(c.expected.size())) << c.index;
        for (int i = 0; i < array.GetCount(); ++i)
            EXPECT_EQ(array.GetAt(i), c.expected[size_t(i)]) << c.index << " at " << i;
    }
    CArrayEx<intptr_t> array;
    EXPECT_EQ(array.InsertAt(-1, 5), -1);
    EXPECT_EQ(array.GetCount(), 0);
}

TEST(CArrayExTest, ThousandPointersRoundTrip)
{
    std::vector<std::unique_ptr<int>> owned;
    CArrayEx<int*> array;
    for (int i = 0; i < 1000; ++i) {
        owned.push_back(std::make_unique<int>(i));
        ASSERT_EQ(array.Add(owned.back().get()), i);
    }
    EXPECT_EQ(array.GetCapacity(), 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(array.GetAt(i), owned[size_t(i)].get());
        EXPECT_EQ(*array.GetAt(i), i);
    }
}

TEST(CArrayExTest, FailedGrowthEmptiesTheArrayAndAddReportsIt)
{
    CArrayEx<intptr_t, FailingPages> array;
    FailingPages::commitsLeft = 1; // the first block, then nothing
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(array.Add(i), i);
    // The 11th item needs 20 items: a page still holds them, so no commit is needed.
    EXPECT_EQ(array.Add(10), 10);
    // Past a page (512 items of 8 bytes) a new block must be had, and none is.
    int failedAt = -1;
    for (int i = 11; i < 2000 && failedAt < 0; ++i) {
        if (array.Add(i) < 0)
            failedAt = i;
    }
    EXPECT_GT(failedAt, 0);
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(array.GetAt(0), 0);
    EXPECT_EQ(array.InsertAt(0, 1), -1);
    // Memory again: the array works as new.
    FailingPages::commitsLeft = -1;
    EXPECT_EQ(array.Add(42), 0);
    EXPECT_EQ(array.GetAt(0), 42);
}

} // namespace
