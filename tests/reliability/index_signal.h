// The reliability tests' signal: every sample encodes its own index, so that
// a lost, repeated, reordered or swapped sample changes the file's bytes.
#pragma once

#include <stdint.h>

#include <vector>

#include "provider/host_api.h"
#include "support/reference.h"

// Mixed value of sample s (interleaved position in the driver's stream): a
// 16-bit code taken from a bijective hash of s, at the mixer's scale so that
// it converts without clipping. Neighbouring samples differ in both bytes.
inline int32_t index_sample(uint64_t s) {
  uint32_t x = (uint32_t)s * 2654435761u;
  return (int32_t)(int16_t)(x >> 16) * 2048;
}

// A ZrnSourceFn: fills a block with the index signal.
inline void index_source(void*, uint32_t, uint64_t first_sample, int32_t* out, uint32_t samples,
                         uint32_t) {
  for (uint32_t i = 0; i < samples; i++) out[i] = index_sample(first_sample + i);
}

// The file bytes that samples [first, first + count) become.
inline std::vector<uint8_t> index_bytes(uint64_t first, uint64_t count, uint32_t flags) {
  std::vector<int32_t> mixed(count);
  for (uint64_t i = 0; i < count; i++) mixed[i] = index_sample(first + i);
  return ref_bytes(mixed.data(), count, (flags & FORMAT_16BIT) != 0);
}
