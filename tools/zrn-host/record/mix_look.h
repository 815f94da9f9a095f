// One look at a recording's mix, as the engine hands it up during the mix
// for the command line's progress line.
#pragma once

#include <stdint.h>

struct ProgressLook {
  double seconds = 0;               // audio mixed so far
  uint32_t channels = 0;            // 1 or 2
  double peak[2] = {0, 0};          // each channel's peak of the last second, 1.0 = full scale
  uint64_t clipped[2] = {0, 0};     // samples beyond full scale so far, per channel
  uint64_t lost = 0;                // frames known to be lost so far, over every driver
  uint64_t disk_free = UINT64_MAX;  // bytes free on the outputs' disk; UINT64_MAX: unknown
  double bytes_per_second = 0;      // what every driver's files take per second of audio
  // --play (`play` 0 without it): 1 while the mix plays, 2 once playback has
  // stopped on a failure; the longest latency and the underruns summed over
  // the drivers' streams (negative: the device does not count them).
  int play = 0;
  double play_latency_ms = 0;
  int64_t play_underruns = 0;
};
