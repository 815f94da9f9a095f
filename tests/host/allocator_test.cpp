// The stand-in host's allocator: sizes whose block would not fit in 32 bits
// are refused on both builds, as failed calls; large blocks come page-aligned
// with their pages present. Runs natively and under wine, where a wrapping
// size would otherwise give a tiny block.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <vector>

#include "host/zrn32.h"

namespace {

class Allocator : public ::testing::Test {
 protected:
  void SetUp() override {
    zrn_alloc_reset();
    blocks_ = zrn_alloc_live_blocks();
    bytes_ = zrn_alloc_live_bytes();
  }
  void TearDown() override {
    zrn_alloc_reset();
    EXPECT_EQ(zrn_alloc_live_blocks(), blocks_);
    EXPECT_EQ(zrn_alloc_live_bytes(), bytes_);
  }
  uint32_t blocks_ = 0;
  uint64_t bytes_ = 0;
};

// A block holds a 16-byte header, and a large one a page of slack in front.
const uint32_t kHeaderBytes = 16;
const uint32_t kPageBytes = 4096;

TEST_F(Allocator, RefusesSizesWhoseBlockWouldNotFitIn32Bits) {
  const uint32_t sizes[] = {
      UINT32_MAX,
      UINT32_MAX - kHeaderBytes + 1,               // the header alone would wrap
      UINT32_MAX - kHeaderBytes - kPageBytes + 1,  // the smallest refused
      0xFFFFF000u,                                 // a 32-bit sum would wrap to 16 bytes
  };
  uint32_t calls = 0;
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(TVO_mem_alloc_lock(size), nullptr);
    EXPECT_EQ(zrn_alloc_calls(), ++calls) << "a refused request still counts as a call";
    EXPECT_EQ(zrn_alloc_live_blocks(), blocks_);
    EXPECT_EQ(zrn_alloc_live_bytes(), bytes_);
  }
}

TEST_F(Allocator, ARefusedRequestCountsTowardsAnArmedFailure) {
  zrn_alloc_fail(2, 1);  // the second call from here fails
  EXPECT_EQ(TVO_mem_alloc_lock(UINT32_MAX), nullptr);
  EXPECT_EQ(TVO_mem_alloc_lock(64), nullptr) << "the armed failure is the second call";
  void* small = TVO_mem_alloc_lock(64);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(zrn_alloc_calls(), 3u);
  TVO_mem_free_lock(small);
}

TEST_F(Allocator, BlocksOnEitherSideOfTheLargeSizeAreUsableAndCounted) {
  // Below and at the size where blocks start on a page.
  for (uint32_t size : {1u, 64u * 1024 - 1, 64u * 1024, 1u << 20}) {
    SCOPED_TRACE(size);
    uint8_t* block = (uint8_t*)TVO_mem_alloc_lock(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ((uintptr_t)block % (2 * sizeof(void*)), 0u);  // as malloc aligns
    if (size >= 64u * 1024) EXPECT_EQ((uintptr_t)block % kPageBytes, 0u);
    memset(block, 0xA5, size);  // every byte is ours (asan checks the edges)
    EXPECT_EQ(zrn_alloc_live_blocks(), blocks_ + 1);
    EXPECT_EQ(zrn_alloc_live_bytes(), bytes_ + size);
    TVO_mem_free_lock(block);
  }
}

// A large block (the module's ring is one) is handed out with every page
// present, so that the mixer thread's first write to it takes no fault;
// many in a row, so that some are new mappings rather than reused memory.
// Only Linux says which pages are present (mincore); elsewhere the blocks
// are still checked usable and counted.
TEST_F(Allocator, LargeBlocksComeWithTheirPagesPresent) {
  for (uint32_t size : {64u * 1024, 64u * 1024 + 1, 1u << 20, (1u << 20) + 4096 * 3 + 5}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 8; i++) {
      uint8_t* block = (uint8_t*)TVO_mem_alloc_lock(size);
      ASSERT_NE(block, nullptr);
      blocks.push_back(block);
#if defined(__linux__)
      size_t pages = (size + kPageBytes - 1) / kPageBytes;
      std::vector<unsigned char> present(pages);
      ASSERT_EQ(mincore(block, pages * kPageBytes, present.data()), 0);
      for (size_t p = 0; p < pages; p++)
        ASSERT_TRUE(present[p] & 1) << "page " << p << " of " << pages << " not present";
#endif
    }
    EXPECT_EQ(zrn_alloc_live_blocks(), blocks_ + 8);
    EXPECT_EQ(zrn_alloc_live_bytes(), bytes_ + 8ull * size);
    for (uint8_t* block : blocks) {
      memset(block, 0x5A, size);  // still every byte ours
      TVO_mem_free_lock(block);
    }
  }
}

}  // namespace
