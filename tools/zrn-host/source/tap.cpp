// The counting tap.
#include "tools/zrn-host/source/tap.h"

#include <math.h>

double gain_from_db(double db) { return pow(10.0, db / 20.0); }

// One channel's samples, `stride` apart: how many the 16-bit (and so the
// 8-bit) conversion cannot hold, added to *clipped, and the largest
// magnitude, raised into *peak. No division, no branch: a loop the compiler
// turns into vector steps.
static void count_channel(const int32_t* v, uint32_t count, uint32_t stride, uint64_t* clipped,
                          uint32_t* peak) {
  uint32_t over = 0, top = *peak;
  for (uint32_t i = 0; i < count; i++) {
    int32_t x = v[(size_t)i * stride];
    over += (uint32_t)(x >= MIX_FULL_SCALE) + (uint32_t)(x < -MIX_FULL_SCALE);
    // The magnitude as unsigned: INT32_MIN's is 2^31, which it holds.
    uint32_t magnitude = x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
    top = magnitude > top ? magnitude : top;
  }
  *clipped += over;
  *peak = top;
}

void source_tap(void* context, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                uint32_t samples, uint32_t channels) {
  SourceTap* tap = (SourceTap*)context;
  tap->inner(tap->inner_context, driver_index, first_sample, out, samples, channels);
  if (driver_index >= TAP_MAX_DRIVERS || channels == 0 || channels > 2) return;
  uint64_t* clipped = tap->clipped[driver_index];
  uint32_t peak[2] = {0, 0};
  if (channels == 1) {
    count_channel(out, samples, 1, &clipped[0], &peak[0]);
  } else {
    // The block's first sample is in channel `first`; the channels alternate.
    uint32_t first = (uint32_t)(first_sample & 1);
    count_channel(out, (samples + 1) / 2, 2, &clipped[first], &peak[first]);
    count_channel(out + 1, samples / 2, 2, &clipped[first ^ 1], &peak[first ^ 1]);
  }
  if (driver_index != 0) return;
  for (uint32_t c = 0; c < channels; c++)
    tap->live_clipped[c].store(clipped[c], std::memory_order_relaxed);
  live_peak_add(&tap->live_peak, first_sample / channels, peak, channels);
}
