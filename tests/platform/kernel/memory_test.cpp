// Global memory: handles from a 16-bit table, fixed addresses, lock counts,
// lookups by address and the seam's failures.
#include <algorithm>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "windows.h"

namespace {

// Blocks made through Alloc are freed by TearDown even when an assertion ends the test early.
// Tests that free a block themselves either call GlobalAlloc directly or use Forget.
class GlobalMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override { FaultsReset(); }
    void TearDown() override {
        for (HGLOBAL mem : live)
            GlobalFree(mem);
        FaultsReset();
    }

    HGLOBAL Alloc(UINT flags, DWORD size) {
        HGLOBAL mem = GlobalAlloc(flags, size);
        // Only real handles are recorded, so an allocation made to fail leaves nothing to free.
        if (mem != 0)
            live.push_back(mem);
        return mem;
    }

    // Call this before freeing a block that came from Alloc; otherwise TearDown would free the
    // same handle a second time.
    void Forget(HGLOBAL mem) { live.erase(std::remove(live.begin(), live.end(), mem), live.end()); }

    std::vector<HGLOBAL> live;
};

TEST_F(GlobalMemoryTest, ZeroInitClearsEveryByteOfAnySize) {
    // Sizes around the 16-bit boundary: a block of 64 KB or more is one block.
    for (DWORD size : {1u, 4096u, 0xFFFFu, 0x10000u, 0x10001u, 3u * 0x10000u + 5u}) {
        HGLOBAL mem = Alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        ASSERT_NE(mem, 0) << size;
        EXPECT_EQ(GlobalSize(mem), size);
        auto *bytes = static_cast<unsigned char *>(GlobalLock(mem));
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }))
            << size;
        bytes[size - 1] = 0xAA; // the whole size is usable
        GlobalUnlock(mem);
    }
}

// All 300 blocks stay allocated together, so any repeated handle would name two live blocks.
TEST_F(GlobalMemoryTest, HandlesAreDistinctAndNeverZero) {
    std::set<HGLOBAL> seen;
    for (int i = 0; i < 300; i++) {
        HGLOBAL mem = Alloc(GMEM_FIXED, 16);
        ASSERT_NE(mem, 0);
        EXPECT_TRUE(seen.insert(mem).second) << "handle " << mem << " handed out twice";
    }
}

// The first block bypasses Alloc because it is freed here. Had its number been reused at once, the
// stale handle would reach the second block.
TEST_F(GlobalMemoryTest, AFreedHandleIsNotHandedOutAgainAtOnce) {
    HGLOBAL first = GlobalAlloc(GMEM_FIXED, 8);
    ASSERT_NE(first, 0);
    EXPECT_EQ(GlobalFree(first), 0);
    HGLOBAL second = Alloc(GMEM_FIXED, 8);
    EXPECT_NE(second, first);
    EXPECT_EQ(GlobalLock(first), nullptr) << "a stale handle names nothing";
    EXPECT_EQ(GlobalSize(first), 0u);
}

// GlobalUnlock returns TRUE only while locks remain. After two locks the first unlock gives TRUE
// and the second FALSE, and a further one is harmless: the next lock and unlock pair still
// balances.
TEST_F(GlobalMemoryTest, LocksCountAndTheBlockNeverMoves) {
    HGLOBAL mem = Alloc(GHND, 100);
    void *address = GlobalLock(mem);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(GlobalLock(mem), address);
    EXPECT_EQ(GlobalUnlock(mem), TRUE) << "still locked once";
    EXPECT_EQ(GlobalUnlock(mem), FALSE) << "now unlocked";
    EXPECT_EQ(GlobalUnlock(mem), FALSE) << "was not locked";
    EXPECT_EQ(GlobalLock(mem), address) << "same address after unlocking";
    EXPECT_EQ(GlobalUnlock(mem), FALSE);
}

TEST_F(GlobalMemoryTest, HandleIsFoundOnlyByTheBlocksStart) {
    HGLOBAL mem = Alloc(GMEM_MOVEABLE, 64);
    auto *address = static_cast<char *>(GlobalLock(mem));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(GlobalHandle(address), mem);
    EXPECT_EQ(GlobalHandle(address + 1), 0) << "inside the block";
    EXPECT_EQ(GlobalHandle(nullptr), 0);
    int local = 0;
    EXPECT_EQ(GlobalHandle(&local), 0) << "not a global block";
    GlobalUnlock(mem);
    Forget(mem);
    EXPECT_EQ(GlobalFree(mem), 0);
    // The old address is only compared as a value here; its memory is no longer touched.
    EXPECT_EQ(GlobalHandle(address), 0) << "freed";
}

// The result reads backwards from most calls: 0 is success, and a failure hands back the handle
// that was passed.
TEST_F(GlobalMemoryTest, FreeReportsTheHandleOnFailure) {
    HGLOBAL mem = GlobalAlloc(GMEM_FIXED, 10);
    ASSERT_NE(mem, 0);
    EXPECT_EQ(GlobalFree(mem), 0);
    EXPECT_EQ(GlobalFree(mem), mem) << "twice";
    EXPECT_EQ(GlobalFree(0xFFFF), 0xFFFF) << "never handed out";
    EXPECT_EQ(GlobalUnlock(mem), FALSE);
}

// Even an empty block has an address of its own, by which its handle can be found again.
TEST_F(GlobalMemoryTest, ZeroBytesStillMakeABlock) {
    HGLOBAL mem = Alloc(GMEM_FIXED, 0);
    ASSERT_NE(mem, 0);
    EXPECT_EQ(GlobalSize(mem), 0u);
    void *address = GlobalLock(mem);
    EXPECT_NE(address, nullptr);
    EXPECT_EQ(GlobalHandle(address), mem);
    GlobalUnlock(mem);
}

TEST_F(GlobalMemoryTest, FaultsFailTheChosenCalls) {
    // The two numbers are calls to let through and calls to fail: with 2 and 2, the third and
    // fourth of the five fail. Failed calls are counted too, hence 5 below.
    TestFailCall(TEST_FAULT_GLOBALALLOC, 2, 2);
    HGLOBAL results[5];
    for (HGLOBAL &result : results)
        result = Alloc(GMEM_FIXED, 4);
    EXPECT_NE(results[0], 0);
    EXPECT_NE(results[1], 0);
    EXPECT_EQ(results[2], 0) << "third call fails";
    EXPECT_EQ(results[3], 0) << "fourth call fails";
    EXPECT_NE(results[4], 0) << "then they succeed again";
    EXPECT_EQ(TestCallCount("GlobalAlloc"), 5u);

    TestFailCall(TEST_FAULT_GLOBALLOCK, 0, 1);
    EXPECT_EQ(GlobalLock(results[0]), nullptr);
    EXPECT_NE(GlobalLock(results[0]), nullptr);
    // One of the two locks was refused, so the count is 1 and a single unlock brings it to zero.
    EXPECT_EQ(GlobalUnlock(results[0]), FALSE) << "the failed lock did not count";

    FaultsReset();
    EXPECT_EQ(TestCallCount("GlobalAlloc"), 0u);
    EXPECT_NE(Alloc(GMEM_FIXED, 4), 0) << "reset disarms the faults";
}

} // namespace
