// The host's allocator: counts live blocks and bytes, and fails on request.
// Large blocks start on a page, as real allocators place big requests, and
// come with their pages present: a real-time host prepares the memory its
// mixer thread will write, so that no first write to a page (a fault into
// the system, tens of microseconds, now and then far more) lands on that
// thread. The module's ring, which the module never clears, is such a block.
#include <stdint.h>
#include <stdlib.h>

#include <mutex>

#include "host/zrn32.h"

// 16 bytes, a multiple of what malloc aligns to (16 on 64-bit Linux, 8 on
// 32-bit Windows), so a small block keeps malloc's own alignment.
struct BlockHeader {
  uint64_t bytes;
  uint64_t base;  // the address malloc gave, which free takes back
};
static_assert(sizeof(BlockHeader) == 16, "a block keeps malloc's alignment, 8 or 16 bytes");

static const uint32_t PAGE_BYTES = 4096;
static const uint32_t LARGE_BLOCK_BYTES = 64 * 1024;  // from here on, page-aligned

static std::mutex g_alloc_lock;
static uint32_t g_live_blocks;
static uint64_t g_live_bytes;
static uint32_t g_calls;
static uint32_t g_fail_first;  // 0 when disarmed
static uint32_t g_fail_last;   // 0 for no end

// A block of at least `bytes`, or null: when a failure is armed for this
// call, when the block with its header and slack would not fit in 32 bits
// (on the 32-bit build the sum would wrap to a tiny block; the native build
// refuses the same sizes so that both behave alike), or when malloc fails.
// Every call is counted, the failed ones too. A large block's pages are
// written once before it is returned (outside the lock: other threads'
// calls need not wait for the faults).
ZRN_HOST_API void* ZRN_CALL TVO_mem_alloc_lock(uint32_t bytes) {
  bool large = bytes >= LARGE_BLOCK_BYTES;
  BlockHeader* h;
  {
    std::lock_guard<std::mutex> hold(g_alloc_lock);
    uint32_t n = ++g_calls;
    if (g_fail_first && n >= g_fail_first && (g_fail_last == 0 || n <= g_fail_last)) return nullptr;
    // A large block gets a page of slack in front, so that its header can sit
    // just below the next page boundary and the block starts on it.
    uint32_t slack = large ? PAGE_BYTES : 0;
    if (bytes > UINT32_MAX - sizeof(BlockHeader) - slack) return nullptr;
    void* base = malloc(sizeof(BlockHeader) + slack + (size_t)bytes);
    if (!base) return nullptr;
    uintptr_t start = (uintptr_t)base + sizeof(BlockHeader);
    if (large) start = (start + PAGE_BYTES - 1) & ~(uintptr_t)(PAGE_BYTES - 1);
    h = (BlockHeader*)start - 1;
    h->bytes = bytes;
    h->base = (uint64_t)(uintptr_t)base;
    g_live_blocks++;
    g_live_bytes += bytes;
  }
  if (large) {
    // The block starts on a page: one write at each page's start makes every
    // page present. Volatile, so that the writes are neither dropped (nothing
    // here reads them) nor turned into a call that could hand back untouched
    // zero pages. The bytes stay undefined for the caller, as malloc's.
    volatile uint8_t* p = (volatile uint8_t*)(h + 1);
    for (uint32_t at = 0; at < bytes; at += PAGE_BYTES) p[at] = 0;
  }
  return h + 1;
}

ZRN_HOST_API void ZRN_CALL TVO_mem_free_lock(void* block) {
  if (!block) return;
  BlockHeader* h = (BlockHeader*)block - 1;
  std::lock_guard<std::mutex> hold(g_alloc_lock);
  g_live_blocks--;
  g_live_bytes -= h->bytes;
  free((void*)(uintptr_t)h->base);
}

ZRN_HOST_API uint32_t zrn_alloc_live_blocks(void) {
  std::lock_guard<std::mutex> hold(g_alloc_lock);
  return g_live_blocks;
}

ZRN_HOST_API uint64_t zrn_alloc_live_bytes(void) {
  std::lock_guard<std::mutex> hold(g_alloc_lock);
  return g_live_bytes;
}

ZRN_HOST_API uint32_t zrn_alloc_calls(void) {
  std::lock_guard<std::mutex> hold(g_alloc_lock);
  return g_calls;
}

ZRN_HOST_API void zrn_alloc_fail(uint32_t nth, uint32_t times) {
  std::lock_guard<std::mutex> hold(g_alloc_lock);
  if (nth == 0) return;
  g_fail_first = g_calls + nth;
  g_fail_last = times == 0 ? 0 : g_fail_first + times - 1;
}

ZRN_HOST_API void zrn_alloc_reset(void) {
  std::lock_guard<std::mutex> hold(g_alloc_lock);
  g_calls = 0;
  g_fail_first = g_fail_last = 0;
}
