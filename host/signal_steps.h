// The steps the built-in signals share between their rule (signal_rule.cpp)
// and its faster loops (signals.cpp): one text, so that both round and mix
// alike.
#pragma once

#include <math.h>
#include <stdint.h>

#include "provider/host_api.h"

static const double k_two_pi = 6.283185307179586476925286766559;

// Full scale is the top of the scale the formats hold: a mixed value of
// exactly MIX_FULL_SCALE (a sine's crest at 0 dB) is one step above what 16
// and 8 bits hold, so it is given as the step below, which converts to the
// same largest sample without counting as a clip. Above it, a louder gain
// clips as it should.
static inline int32_t at_most_full_scale(int32_t v) {
  return v == MIX_FULL_SCALE ? MIX_FULL_SCALE - 1 : v;
}

static inline int32_t to_mixed(double v) {
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return (int32_t)-2147483647 - 1;
  return at_most_full_scale((int32_t)lrint(v));
}

// A 64-bit mix of the seed and the frame number, as a value in [-1, 1).
static inline double noise_at(uint32_t seed, uint64_t frame) {
  uint64_t x = frame * 0x9E3779B97F4A7C15ull + seed;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return (double)(int64_t)x / 9223372036854775808.0;
}

// Channel c's noise comes from its own seed; channel 0's is the seed itself.
static inline uint32_t channel_seed(uint32_t seed, uint32_t channel) {
  return seed + channel * 0x85EBCA6Bu;
}
