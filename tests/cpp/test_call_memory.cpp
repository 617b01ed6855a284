// The kept blocks of the fast estimators' arrays: which blocks are kept,
// which requests they serve, and the limits on what is kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "call_memory.h"

namespace {

using inhompp::give_block;
using inhompp::kept_block_bytes;
using inhompp::kept_block_count;
using inhompp::release_kept_blocks;
using inhompp::take_block;

constexpr std::size_t kMB = std::size_t{1} << 20;

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

TEST(CallMemory, AGivenBlockServesTheNextRequestsOfItsSize) {
    release_kept_blocks();
    void* first = take_block(3 * kMB);
    ASSERT_TRUE(aligned(first));
    std::memset(first, 1, 3 * kMB);
    give_block(first);
    EXPECT_EQ(kept_block_count(), 1u);

    // A request of the same size, or a little less, gets the same storage.
    void* again = take_block(3 * kMB);
    EXPECT_EQ(again, first);
    EXPECT_EQ(kept_block_count(), 0u);
    give_block(again);
    void* smaller = take_block(2 * kMB + kMB / 2);
    EXPECT_EQ(smaller, first);
    give_block(smaller);

    // A request for less than half of it, or more than it holds, gets new
    // storage, and the kept block stays.
    void* small = take_block(kMB);
    void* large = take_block(4 * kMB);
    EXPECT_NE(small, first);
    EXPECT_NE(large, first);
    EXPECT_EQ(kept_block_count(), 1u);
    std::memset(small, 2, kMB);
    std::memset(large, 3, 4 * kMB);
    give_block(small);
    give_block(large);
    EXPECT_EQ(kept_block_count(), 3u);

    // Blocks below the minimum go back to the system at once.
    void* tiny = take_block(1000);
    ASSERT_TRUE(aligned(tiny));
    give_block(tiny);
    give_block(nullptr);
    EXPECT_EQ(kept_block_count(), 3u);

    release_kept_blocks();
    EXPECT_EQ(kept_block_count(), 0u);
    EXPECT_EQ(kept_block_bytes(), 0u);
}

TEST(CallMemory, KeptBlocksStayWithinTheirLimits) {
    release_kept_blocks();
    // More blocks than are kept: the last ones given back are freed.
    std::vector<void*> blocks;
    for (std::size_t b = 0; b < inhompp::kKeptBlocks + 3; ++b) blocks.push_back(take_block(kMB));
    for (void* p : blocks) give_block(p);
    EXPECT_EQ(kept_block_count(), inhompp::kKeptBlocks);
    release_kept_blocks();

    // Blocks of 100 MB (never written, so never backed by memory): two fit
    // within the kept bytes, the third does not.
    std::vector<void*> big;
    for (int b = 0; b < 3; ++b) big.push_back(take_block(100 * kMB));
    for (void* p : big) give_block(p);
    EXPECT_EQ(kept_block_count(), 2u);
    EXPECT_LE(kept_block_bytes(), inhompp::kKeptBytes);
    EXPECT_GE(kept_block_bytes(), 200 * kMB);
    release_kept_blocks();
}

TEST(CallMemory, RequestsBeyondTheAddressSpaceThrow) {
    EXPECT_THROW(take_block(SIZE_MAX), std::bad_alloc);
    EXPECT_THROW(take_block(SIZE_MAX - 100), std::bad_alloc);
    inhompp::CallAllocator<double> a;
    EXPECT_THROW(a.allocate(SIZE_MAX / 4), std::bad_alloc);
}

}  // namespace
