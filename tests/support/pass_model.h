// How many samples a mixing pass hands over and how many of them the ring
// takes, worked out from the rules rather than from the module's code, for
// the tests, the fuzzers and the benchmarks to check against.
#pragma once

#include <stdint.h>

#include "support/format.h"

// Samples one pass takes from a block of `count` into a ring of `ring_bytes`
// whose reader is at `read_off` and writer at `write_off`. The room is the
// distance from the writer forward to the reader (the whole ring when they
// are equal) less a gap of 2 bytes, so that a full ring never looks empty, in
// whole samples. A block that fits goes in whole, even an odd stereo count;
// one that does not is cut to whole frames when stereo, so the channels never
// trade places. 0 when the ring is full.
inline uint32_t pass_samples_taken(uint32_t flags, uint32_t ring_bytes, uint32_t read_off,
                                   uint32_t write_off, uint32_t count) {
  uint32_t distance = (read_off + ring_bytes - write_off) % ring_bytes;
  if (distance == 0) distance = ring_bytes;
  uint32_t room = distance > 2 ? distance - 2 : 0;
  uint32_t n = room / format_sample_bytes(flags);
  if (n >= count) return count;
  if (format_channels(flags) == 2) n -= n % 2;
  return n;
}

// Samples the stand-in host's mixer hands over for a run of `frames` frames
// with a build buffer of `build_bytes` (at least one sample): whole passes
// only, until at least that many frames.
inline uint64_t mixed_samples(uint32_t flags, uint32_t build_bytes, uint64_t frames) {
  uint64_t per_pass = build_bytes / 4;
  uint64_t wanted = frames * format_channels(flags);
  return (wanted + per_pass - 1) / per_pass * per_pass;
}
