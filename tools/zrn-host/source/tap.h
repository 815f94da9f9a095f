// A tap around any source the mixer mixes, that counts the samples beyond
// full scale and keeps a live level; and the gain of a level change.
#pragma once

#include <stdint.h>

#include <atomic>

#include "host/zrn32.h"

// The drivers whose clipping the tap counts.
#define TAP_MAX_DRIVERS 8u

// Linear gain for a level change in dB.
double gain_from_db(double db);

struct SourceTap {
  ZrnSourceFn inner;  // the real source; set before the mixer starts
  void* inner_context;
  uint64_t clipped[TAP_MAX_DRIVERS][2];  // mixer thread; read after the join
  std::atomic<int32_t> live_peak[2];     // mixer thread stores (relaxed); progress reads
};

// Mixer thread. Fills the block from the inner source, then counts its clipped
// samples per driver and channel, and for driver 0 stores each channel's peak
// magnitude in the block. A driver index past TAP_MAX_DRIVERS or a third
// channel is mixed but not counted; 0 samples count nothing.
void source_tap(void* tap, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                uint32_t samples, uint32_t channels);
