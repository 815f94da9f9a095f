// What the x86 forms of the conversion share between their files: the
// forms themselves, for the form table, and the step to a vector boundary.
#pragma once

#include <stdint.h>

#include "capture/mix_convert.h"

// AVX-512 (F and BW): shifts and saturating packs, one cross-lane permute a
// 64-byte store. The contract of a ConvertRunFn, on any thread (the mixer's
// in the module); only where convert_kernels_available lists them.
void convert_run16_avx512bw(const int32_t* in, uint8_t* out, uint32_t count);
void convert_run8_avx512bw(const int32_t* in, uint8_t* out, uint32_t count);

// Samples from `in` to the next multiple of `vector_bytes` (a power of two);
// 0 when `in` is on one already.
static inline uint32_t samples_to_boundary(const int32_t* in, uintptr_t vector_bytes) {
  return (uint32_t)((vector_bytes - ((uintptr_t)in & (vector_bytes - 1))) & (vector_bytes - 1)) /
         4u;
}
