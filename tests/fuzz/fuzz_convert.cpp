// Fuzzes the mix conversion: one FLT_postmix_process on a ring in any legal
// state, checked against the rule written out in tests/support/reference.h
// and against the ring's invariants.
//
// Input: 1 byte format flags (all eight bits go in; only two may count),
// 3 bytes write position, 3 bytes read position, 1 byte conversion form,
// 1 byte repeat count, then the build buffer's bytes, as many as there are
// (so build_bytes need not be a multiple of 4), repeated 1 + (count % 64)
// times to reach blocks as large as the ring.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "capture/capture_driver.h"
#include "capture/mix_convert.h"
#include "fuzz/fuzz_check.h"
#include "provider/provider.h"
#include "support/pass_model.h"
#include "support/reference.h"

namespace {

constexpr uint32_t kRing = CAPTURE_RING_BYTES;
constexpr uint8_t kCanary = 0xA5;

uint32_t take24(const uint8_t* p) { return p[0] | p[1] << 8 | (uint32_t)p[2] << 16; }

// A ring offset: anywhere, or (top bit set) within 16 KiB of the end, where
// the wrap happens.
uint32_t ring_offset_from(uint32_t v) {
  return (v & 0x800000) ? kRing - 1 - (v & 0x3FFF) : v % kRing;
}

uint8_t* g_ring;    // exactly kRing bytes, so that AddressSanitizer sees any overrun
uint8_t* g_canary;  // kRing bytes of kCanary

// The `len` ring bytes from offset `from` on, with wrap, still hold the canary.
bool canary_intact(uint32_t from, uint32_t len) {
  uint32_t first = len < kRing - from ? len : kRing - from;
  return memcmp(g_ring + from, g_canary, first) == 0 && memcmp(g_ring, g_canary, len - first) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  if (!g_ring) {
    g_ring = (uint8_t*)malloc(kRing);
    g_canary = (uint8_t*)malloc(kRing);
    memset(g_canary, kCanary, kRing);
  }
  const uint32_t flags = data[0];
  const uint32_t sample_bytes = format_sample_bytes(flags);
  const bool wide = sample_bytes == 2;
  uint32_t wp_off = ring_offset_from(take24(data + 1));
  // The reader sits anywhere ahead of the writer: close behind it is a nearly full ring.
  uint32_t distance = take24(data + 4);
  if (!(distance & 0x800000)) distance &= 0x3F;
  uint32_t rp_off = (wp_off + distance) % kRing;
  if (wide) {
    // In 16-bit mode both positions only ever move in steps of 2 from ring_base.
    wp_off &= ~1u;
    rp_off &= ~1u;
  }
  const ConvertKernels* kernels;
  uint32_t forms = convert_kernels_available(&kernels);
  g_convert = kernels[data[7] % forms];
  uint32_t repeat = 1 + data[8] % 64;
  const uint8_t* body = data + 9;
  size_t body_bytes = size - 9;
  uint32_t build_bytes = (uint32_t)(body_bytes * repeat);
  std::vector<int32_t> build(build_bytes / 4 + 1);
  for (uint32_t r = 0; r < repeat; r++)
    memcpy((uint8_t*)build.data() + r * body_bytes, body, body_bytes);

  CaptureDriver d;
  memset(&d, 0, sizeof d);
  d.build_buffer = build.data();
  d.build_bytes = build_bytes;
  ring_init(&d, g_ring, kRing);
  d.read_pos = g_ring + rp_off;
  d.write_pos = g_ring + wp_off;
  d.format_flags = flags;
  memcpy(g_ring, g_canary, kRing);
  CaptureDriver before = d;

  FLT_postmix_process(&d);

  // What the rule says: as many samples as the room allows, whole frames
  // when stereo and cut short, the rest dropped.
  uint32_t n = pass_samples_taken(flags, kRing, rp_off, wp_off, build_bytes / 4);
  std::vector<uint8_t> want = ref_bytes(build.data(), n, wide);

  CHECK(d.read_pos == before.read_pos);
  CHECK(d.write_pos == g_ring + (wp_off + n * sample_bytes) % kRing);
  CHECK(d.write_pos >= d.ring_base && d.write_pos < d.ring_end);
  CHECK(d.ring_base == before.ring_base && d.ring_end == before.ring_end);
  CHECK(d.build_bytes == before.build_bytes && d.format_flags == before.format_flags);
  CHECK(d.data_bytes == 0 && d.active == 0);
  // The ring never fills: the writer stops at least 2 bytes short of the reader.
  uint32_t gap = rp_off == wp_off ? kRing : (rp_off - wp_off + kRing) % kRing;
  CHECK(n == 0 || n * sample_bytes + 2 <= gap);
  for (uint32_t i = 0; i < want.size(); i++) CHECK(g_ring[(wp_off + i) % kRing] == want[i]);
  // Nothing else in the ring was touched.
  CHECK(canary_intact((wp_off + (uint32_t)want.size()) % kRing, kRing - (uint32_t)want.size()));
  return 0;
}
