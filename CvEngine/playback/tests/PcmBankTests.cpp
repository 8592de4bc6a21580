// The PCM bank: block addressing, missing blocks, sizes, expiry, and a worker and a reader
// sharing it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CPcmBank.h"
#include "CPcmSlotPool.h"

namespace {

constexpr DWORD kBlock = DWORD(CPcmBank::kBlockBytes);

// The tests pass the data() of the returned temporary to Store. It is destroyed at the end of that
// statement, so later reads can only succeed from the bank's own copy.
std::vector<BYTE> Filled(BYTE value, DWORD bytes = kBlock)
{
    return std::vector<BYTE>(bytes, value);
}

TEST(PcmBankTest, ReadAcrossTwoBlocksCopiesFromEach)
{
    CPcmBank bank;
    ASSERT_EQ(bank.Resize(3 * CPcmBank::kBlockBytes), S_OK);
    ASSERT_EQ(bank.Store(Filled(1).data(), kBlock, 0, 0), S_OK);
    ASSERT_EQ(bank.Store(Filled(2).data(), kBlock, 1, 0), S_OK);
    std::vector<BYTE> out(100, 0xEE);
    // Block 0 ends at byte 65536, so the read takes 65536 - 65500 = 36 bytes from it and the other
    // 64 from block 1. The result 0 means no block was missing.
    EXPECT_EQ(bank.Read(out.data(), 100, 65500), 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(out[size_t(i)], i < 36 ? 1 : 2) << i;
}

TEST(PcmBankTest, MissingBlockReadsZerosAndReportsOne)
{
    CPcmBank bank;
    ASSERT_EQ(bank.Resize(3 * CPcmBank::kBlockBytes), S_OK);
    ASSERT_EQ(bank.Store(Filled(7).data(), kBlock, 0, 0), S_OK);
    std::vector<BYTE> out(200, 0xEE);
    // The read starts 100 bytes before the end of block 0 and runs 100 bytes into block 1, which
    // was never stored. The 0xEE fill shows that the missing half is really overwritten with
    // zeros, not skipped.
    EXPECT_EQ(bank.Read(out.data(), 200, kBlock - 100), 1);
    EXPECT_EQ(out[99], 7);
    EXPECT_EQ(out[100], 0);
    EXPECT_EQ(out[199], 0);
    // Past the table and before 0.
    EXPECT_EQ(bank.Read(out.data(), 200, 10 * CPcmBank::kBlockBytes), 1);
    EXPECT_EQ(bank.Read(out.data(), 200, -1), E_FAIL);
    // A short block reads zeros past its end.
    ASSERT_EQ(bank.Store(Filled(9, 50).data(), 50, 2, 0), S_OK);
    // A short block still counts as present: the result is 0 although bytes 50 to 99 are only zero
    // filling.
    EXPECT_EQ(bank.Read(out.data(), 100, 2 * CPcmBank::kBlockBytes), 0);
    EXPECT_EQ(out[49], 9);
    EXPECT_EQ(out[50], 0);
}

struct ResizeCase {
    LONGLONG bytes;
    HRESULT result;
    // -1 where Resize is refused; the block count is then not checked.
    LONGLONG blocks;
};

TEST(PcmBankTest, ResizeBoundsTheTable)
{
    // The table gets bytes / 65536 + 1 entries, so 65535 bytes give one and 65536 give two. A size
    // of kMaxBlocks whole blocks would need one entry more than the limit and is refused.
    const ResizeCase cases[] = {
        {0, S_OK, 1},
        {65535, S_OK, 1},
        {65536, S_OK, 2},
        {(CPcmBank::kMaxBlocks - 1) * CPcmBank::kBlockBytes, S_OK, CPcmBank::kMaxBlocks},
        {CPcmBank::kMaxBlocks * CPcmBank::kBlockBytes, E_INVALIDARG, -1},
        {-1, E_INVALIDARG, -1},
        {LLONG_MAX, E_INVALIDARG, -1},
    };
    for (const ResizeCase& c : cases) {
        CPcmBank bank;
        EXPECT_EQ(bank.Resize(c.bytes), c.result) << c.bytes;
        if (c.blocks >= 0)
            EXPECT_EQ(bank.GetBlockCount(), c.blocks) << c.bytes;
    }
}

TEST(PcmBankTest, SlotsOutsideTheTableFailWithoutEffect)
{
    CPcmBank bank;
    // One block's worth of bytes gives two entries, 0 and 1, so 2 is the first index outside.
    ASSERT_EQ(bank.Resize(CPcmBank::kBlockBytes), S_OK);
    EXPECT_EQ(bank.Store(Filled(1).data(), kBlock, 2, 0), E_FAIL);
    EXPECT_EQ(bank.Store(Filled(1).data(), kBlock, -1, 0), E_FAIL);
    // Entry 0 is inside the table but holds nothing: a new expiry needs a stored block.
    EXPECT_EQ(bank.Touch(0, 5), E_FAIL);
    CSmartPtr<CPcmBankSlot> slot;
    EXPECT_EQ(bank.GetSlot(&slot, 5), E_FAIL);
    EXPECT_EQ(bank.GetPresentCount(), 0);
}

TEST(PcmBankTest, ExpiryReleasesOnlyEarlierBlocksAndSameSizeStoreReusesPages)
{
    CPcmBank bank;
    ASSERT_EQ(bank.Resize(3 * CPcmBank::kBlockBytes), S_OK);
    ASSERT_EQ(bank.Store(Filled(1).data(), kBlock, 0, 99), S_OK);
    ASSERT_EQ(bank.Store(Filled(2).data(), kBlock, 1, 100), S_OK);
    ASSERT_EQ(bank.Store(Filled(3).data(), kBlock, 2, 101), S_OK);
    bank.ReleaseExpired(100);
    EXPECT_EQ(bank.GetPresentCount(), 2); // the block expiring at 100 stays
    CSmartPtr<CPcmBankSlot> slot;
    EXPECT_EQ(bank.GetSlot(&slot, 0), E_FAIL);
    ASSERT_EQ(bank.GetSlot(&slot, 1), S_OK);
    const void* pages = slot->GetData();
    ASSERT_EQ(bank.Store(Filled(5).data(), kBlock, 1, 300), S_OK);
    CSmartPtr<CPcmBankSlot> again;
    ASSERT_EQ(bank.GetSlot(&again, 1), S_OK);
    // Storing the same size into an occupied entry rewrites the slot in place, so a reference
    // taken earlier sees the new bytes and expiry too.
    EXPECT_EQ(again.Get(), slot.Get());
    EXPECT_EQ(again->GetData(), pages);
    EXPECT_EQ(again->GetExpiry(), 300);
    ASSERT_EQ(bank.Touch(1, 400), S_OK);
    EXPECT_EQ(again->GetExpiry(), 400);
    // Releasing empties the entries but leaves the table at its size.
    bank.ReleaseAll();
    EXPECT_EQ(bank.GetPresentCount(), 0);
    EXPECT_EQ(bank.GetBlockCount(), 4); // 3 x 65536 bytes: bytes / 65536 + 1 entries
}

// The look-ahead worker stores and releases blocks while the output thread reads: every read
// sees a block whole (one value throughout) or missing (zeros), never half stored.
// Released blocks lend their pages to the next stored block (no new mapping); the pool maps
// 16 blocks at a time, holds no more than the banks' peak, and unmaps everything once no block
// is in use.
TEST(PcmBankTest, ReleasedBlocksLendTheirPagesAndGoWhenTheBanksEmpty)
{
    CPcmSlotPool& pool = CPcmSlotPool::Instance();
    // The pool is shared by the whole process, so the counts below are taken relative to what was
    // in use before.
    const LONGLONG inUse0 = pool.GetInUseCount();
    {
        CPcmBank bank;
        ASSERT_EQ(bank.Resize(40 * CPcmBank::kBlockBytes), S_OK);
        std::vector<BYTE> data(size_t(CPcmBank::kBlockBytes), 7);
        // Block i expires at i, so ReleaseExpired(n) lets go exactly the blocks below n.
        for (LONGLONG i = 0; i < 20; ++i)
            ASSERT_EQ(bank.Store(data.data(), DWORD(data.size()), i, i), S_OK);
        EXPECT_EQ(pool.GetInUseCount(), inUse0 + 20);
        const LONGLONG mapped = pool.GetMappedCount();
        EXPECT_GE(mapped, inUse0 + 20);
        EXPECT_LT(mapped, inUse0 + 20 + 2 * CPcmSlotPool::kChunkBlocks);
        const void* pages0 = nullptr;
        {
            // The inner scope drops this reference before block 0 is released; only the address is
            // kept, for comparison.
            CSmartPtr<CPcmBankSlot> slot;
            ASSERT_EQ(bank.GetSlot(&slot, 0), S_OK);
            pages0 = slot->GetData();
        }
        bank.ReleaseExpired(1); // block 0 goes; its pages stay mapped in the pool
        EXPECT_EQ(pool.GetInUseCount(), inUse0 + 19);
        std::vector<BYTE> other(size_t(CPcmBank::kBlockBytes), 9);
        ASSERT_EQ(bank.Store(other.data(), DWORD(other.size()), 30, 99), S_OK);
        CSmartPtr<CPcmBankSlot> slot;
        ASSERT_EQ(bank.GetSlot(&slot, 30), S_OK);
        // Twenty blocks need two chunks of 16, so other mapped blocks can be free as well. Getting
        // block 0's pages back means the latest released are lent first.
        EXPECT_EQ(slot->GetData(), pages0);
        slot.Release();
        std::vector<BYTE> read(16);
        ASSERT_EQ(bank.Read(read.data(), 16, 30 * CPcmBank::kBlockBytes + 100), 0);
        EXPECT_EQ(read, std::vector<BYTE>(16, 9));
        // Releasing and storing the same number again maps nothing new.
        bank.ReleaseExpired(10);
        // Block 0 went earlier, so the release above freed blocks 1 to 9, and these nine stores at
        // 31 to 39 take their place.
        for (LONGLONG i = 0; i < 9; ++i)
            ASSERT_EQ(bank.Store(data.data(), DWORD(data.size()), 31 + i, 99), S_OK);
        EXPECT_EQ(pool.GetMappedCount(), mapped);
    }
    EXPECT_EQ(pool.GetInUseCount(), inUse0);
    // Blocks in use elsewhere would keep their chunks mapped, so zero can be expected only if
    // there were none at the start.
    if (inUse0 == 0) {
        EXPECT_EQ(pool.GetMappedCount(), 0);
        EXPECT_EQ(pool.GetFreeCount(), 0);
    }
}

TEST(PcmBankConcurrencyTest, ReaderNeverSeesAHalfStoredBlock)
{
    CPcmBank bank;
    constexpr int kBlocks = 8;
    // One byte less than eight blocks gives exactly eight entries; the full size would give nine.
    ASSERT_EQ(bank.Resize(kBlocks * CPcmBank::kBlockBytes - 1), S_OK);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        std::vector<BYTE> out(kBlock);
        while (!done.load()) {
            for (int b = 0; b < kBlocks; ++b) {
                (void)bank.Read(out.data(), kBlock, LONGLONG(b) * kBlock);
                // Every 997th byte is compared with the first, which samples the whole block
                // cheaply. Stored blocks hold one value and missing ones read as zeros, so a
                // difference means a mixed read.
                for (DWORD i = 1; i < kBlock; i += 997)
                    if (out[i] != out[0])
                        torn.fetch_add(1);
            }
        }
    });
    std::vector<BYTE> data(kBlock);
    for (int round = 0; round < 300; ++round) {
        for (int b = 0; b < kBlocks; ++b) {
            // Values run from 1 to 250, never 0, so a stored block differs from a missing one. A
            // block's value also changes each round, which makes a mix of old and new bytes
            // visible.
            std::fill(data.begin(), data.end(), BYTE(1 + (round + b) % 250));
            ASSERT_EQ(bank.Store(data.data(), kBlock, b, round), S_OK);
        }
        bank.ReleaseExpired(round - 1);
        if (round % 50 == 0)
            bank.ReleaseAll();
    }
    // The reader loops until this is set, so it must come before the join; the count is final only
    // after the join.
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
