// The parts of the bench support that build for every target: hand-built
// rings, test blocks, the cheap source and the clock.
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "bench/bench_support.h"

CaptureDriver* bench_ring_driver(uint32_t format_flags, int32_t* block, uint32_t samples,
                                 bool fresh) {
  CaptureDriver* d = (CaptureDriver*)TVO_mem_alloc_lock(sizeof(CaptureDriver));
  uint8_t* ring = (uint8_t*)TVO_mem_alloc_lock(CAPTURE_RING_BYTES);
  if (!d || !ring) abort();
  memset(d, 0, sizeof *d);
  // Touch every page once, so that no benchmark pays for first faults.
  if (!fresh) memset(ring, 0x55, CAPTURE_RING_BYTES);
  d->build_buffer = block;
  d->build_bytes = samples * 4;
  ring_init(d, ring, CAPTURE_RING_BYTES);
  d->sample_rate = 48000;
  d->format_flags = format_flags;
  d->file = INVALID_HANDLE_VALUE;
  return d;
}

void bench_ring_driver_free(CaptureDriver* d) {
  TVO_mem_free_lock(d->ring_base);
  TVO_mem_free_lock(d);
}

void bench_fill_block(int32_t* out, uint32_t samples, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < samples; i++) {
    x = x * 1664525u + 1013904223u;
    // Full scale is 2^26; a shift of 4 leaves 2^27, so some clip each way.
    int shift = (x >> 29) == 0 ? 0 : 5;
    out[i] = (int32_t)x >> shift;
  }
}

void bench_cheap_source(void*, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                        uint32_t samples, uint32_t) {
  uint32_t x = (uint32_t)first_sample * 2654435761u + driver_index;
  for (uint32_t i = 0; i < samples; i++) out[i] = (int32_t)(x += 0x9E3779B9u) >> 6;
}

uint64_t bench_now_ns(void) {
  return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
