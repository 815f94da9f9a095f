// The counting tap.
#include "tools/zrn-host/source/tap.h"

#include <math.h>

double gain_from_db(double db) { return pow(10.0, db / 20.0); }

void source_tap(void* context, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                uint32_t samples, uint32_t channels) {
  SourceTap* tap = (SourceTap*)context;
  tap->inner(tap->inner_context, driver_index, first_sample, out, samples, channels);
  if (driver_index >= TAP_MAX_DRIVERS || channels == 0 || channels > 2) return;
  uint64_t* clipped = tap->clipped[driver_index];
  int64_t peak[2] = {0, 0};
  for (uint32_t i = 0; i < samples; i++) {
    int32_t v = out[i];
    uint32_t channel = (uint32_t)((first_sample + i) % channels);
    // Values the 16-bit (and so the 8-bit) conversion cannot hold.
    clipped[channel] += v >= MIX_FULL_SCALE || v < -MIX_FULL_SCALE;
    int64_t magnitude = v < 0 ? -(int64_t)v : v;
    if (magnitude > peak[channel]) peak[channel] = magnitude;
  }
  if (driver_index != 0) return;
  uint32_t magnitude[2];
  for (uint32_t c = 0; c < channels; c++) {
    magnitude[c] = (uint32_t)(peak[c] > UINT32_MAX ? UINT32_MAX : peak[c]);
    tap->live_clipped[c].store(clipped[c], std::memory_order_relaxed);
  }
  live_peak_add(&tap->live_peak, first_sample / channels, magnitude, channels);
}
