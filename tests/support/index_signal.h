// The tests' signal: every sample's value follows from its place in the
// stream alone, so that a whole recording can be rebuilt afterwards and a
// lost, repeated, reordered or swapped sample changes the file's bytes.
// Needs nothing but the conversion rule, so the benchmarks and the win32
// programs can use it too.
#pragma once

#include <stdint.h>

#include <vector>

#include "support/format.h"
#include "support/reference.h"

// Mixed value of sample s (its interleaved position in the driver's stream)
// of stream `stream` (the driver's index, so that two drivers' files differ).
// Two samples in three carry a 16-bit code from a bijective hash of s at the
// mixer's scale, which converts without clipping: neighbours differ in both
// bytes of 16-bit output almost always. Every third carries the hash at full
// 32-bit range, beyond full scale far more often than not, so that the
// conversion clips at both edges.
inline int32_t index_sample(uint64_t s, uint32_t stream = 0) {
  uint32_t x = (uint32_t)s * 2654435761u ^ stream * 0x9E3779B9u;
  return s % 3 == 0 ? (int32_t)x : (int32_t)(int16_t)(x >> 16) * 2048;
}

// A ZrnSourceFn: fills a block with the index signal of the driver's stream.
inline void index_source(void*, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                         uint32_t samples, uint32_t) {
  for (uint32_t i = 0; i < samples; i++) out[i] = index_sample(first_sample + i, driver_index);
}

// Samples [first, first + count) of the signal, as the mixer hands them over.
inline std::vector<int32_t> index_block(uint64_t first, uint64_t count, uint32_t stream = 0) {
  std::vector<int32_t> mixed(count);
  for (uint64_t i = 0; i < count; i++) mixed[i] = index_sample(first + i, stream);
  return mixed;
}

// The file bytes that samples [first, first + count) become.
inline std::vector<uint8_t> index_bytes(uint64_t first, uint64_t count, uint32_t flags,
                                        uint32_t stream = 0) {
  std::vector<int32_t> mixed = index_block(first, count, stream);
  return ref_bytes(mixed.data(), count, format_sample_bytes(flags) == 2);
}
