// A tap around any source the mixer mixes, that counts the samples beyond
// full scale and keeps live levels for the progress line; and the gain of a level change.
#pragma once

#include <stdint.h>

#include <atomic>

#include "host/zrn32.h"
#include "tools/zrn-host/source/live_peak.h"

// The drivers whose clipping the tap counts.
#define TAP_MAX_DRIVERS 8u

// Linear gain for a level change in dB.
double gain_from_db(double db);

struct SourceTap {
  ZrnSourceFn inner;  // the real source; set before the mixer starts
  void* inner_context;
  uint64_t clipped[TAP_MAX_DRIVERS][2];  // mixer thread; read after the join
  // Driver 0's, for the progress line while the mix runs: the peak of the
  // last second, and the clipped counts so far. Each count is stored whole
  // (relaxed) by the mixer thread and means nothing beside the others, so
  // no ordering is needed. Set up with live_peak_start before the mix.
  LivePeak live_peak;
  std::atomic<uint64_t> live_clipped[2];
};

// Mixer thread. Fills the block from the inner source, then counts its clipped
// samples per driver and channel, and for driver 0 adds each channel's peak
// magnitude in the block to the live window and publishes its counts. A driver index past
// TAP_MAX_DRIVERS or a third channel is mixed but not counted; 0 samples count nothing.
void source_tap(void* tap, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                uint32_t samples, uint32_t channels);
