// Vector forms of the conversion for x86: SSE2 (the floor, also on the 32-bit
// Windows target) and AVX2, chosen once at load by what the processor has.
//
// Both are the scalar rule exactly: an arithmetic shift, then a saturating
// pack, which clamps to the same range the rule clamps to. For 8-bit output
// the shift by 19 leaves values in [-4096, 4095], which the 32-to-16 pack
// keeps exact; the 16-to-8 pack then clamps to [-128, 127], and the xor with
// 0x80 is the +128 offset.
//
// Ragged ends without a scalar loop: a run of at least one vector step
// starts with an unaligned step, goes on from the first boundary of `in` the
// size of a vector (loads that straddle a cache line cost about twice as
// much, and a host's build buffer is often only 8- or 16-byte aligned), and
// ends with a step that finishes exactly at the run's last sample. The few
// samples those steps share are converted twice, to the same bytes, all
// inside the run and before write_pos covers any of them.
#include <immintrin.h>

#include "capture/mix_convert.h"

// Samples from `in` to the next multiple of `vector_bytes` (a power of two);
// 0 when `in` is on one already.
static inline uint32_t samples_to_boundary(const int32_t* in, uintptr_t vector_bytes) {
  return (uint32_t)((vector_bytes - ((uintptr_t)in & (vector_bytes - 1))) & (vector_bytes - 1)) /
         4u;
}

// 8 samples to 16 bytes.
__attribute__((target("sse2"))) static inline void step16_sse2(const int32_t* in, uint8_t* out) {
  __m128i a = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)in), 11);
  __m128i b = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(in + 4)), 11);
  _mm_storeu_si128((__m128i*)out, _mm_packs_epi32(a, b));
}

// 16 samples to 16 bytes.
__attribute__((target("sse2"))) static inline void step8_sse2(const int32_t* in, uint8_t* out) {
  const __m128i* p = (const __m128i*)in;
  __m128i a = _mm_srai_epi32(_mm_loadu_si128(p), 19);
  __m128i b = _mm_srai_epi32(_mm_loadu_si128(p + 1), 19);
  __m128i c = _mm_srai_epi32(_mm_loadu_si128(p + 2), 19);
  __m128i d = _mm_srai_epi32(_mm_loadu_si128(p + 3), 19);
  __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  _mm_storeu_si128((__m128i*)out, _mm_xor_si128(bytes, _mm_set1_epi8((char)0x80)));
}

// Four steps a turn in the long middle: with one step a turn, the loop's
// own increment, compare and branch come to a third of the work.
__attribute__((target("sse2"))) static void convert_run16_sse2(const int32_t* in, uint8_t* out,
                                                               uint32_t count) {
  if (count < 8) {
    convert_run16_scalar(in, out, count);
    return;
  }
  uint32_t i = 0;
  if ((uintptr_t)in & 15) {
    step16_sse2(in, out);
    i = samples_to_boundary(in, 16);
  }
  for (; i + 32 <= count; i += 32) {
    step16_sse2(in + i, out + 2 * i);
    step16_sse2(in + i + 8, out + 2 * i + 16);
    step16_sse2(in + i + 16, out + 2 * i + 32);
    step16_sse2(in + i + 24, out + 2 * i + 48);
  }
  for (; i + 8 <= count; i += 8) step16_sse2(in + i, out + 2 * i);
  if (i < count) step16_sse2(in + count - 8, out + 2 * (count - 8));
}

// Two steps a turn (32 samples), for the same reason.
__attribute__((target("sse2"))) static void convert_run8_sse2(const int32_t* in, uint8_t* out,
                                                              uint32_t count) {
  if (count < 16) {
    convert_run8_scalar(in, out, count);
    return;
  }
  uint32_t i = 0;
  if ((uintptr_t)in & 15) {
    step8_sse2(in, out);
    i = samples_to_boundary(in, 16);
  }
  for (; i + 32 <= count; i += 32) {
    step8_sse2(in + i, out + i);
    step8_sse2(in + i + 16, out + i + 16);
  }
  if (i + 16 <= count) {
    step8_sse2(in + i, out + i);
    i += 16;
  }
  if (i < count) step8_sse2(in + count - 16, out + count - 16);
}

// AVX2 packs work within each 128-bit lane, so each result is put back in
// sample order with a cross-lane permute.

// 16 samples to 32 bytes.
__attribute__((target("avx2"))) static inline void step16_avx2(const int32_t* in, uint8_t* out) {
  __m256i a = _mm256_srai_epi32(_mm256_loadu_si256((const __m256i*)in), 11);
  __m256i b = _mm256_srai_epi32(_mm256_loadu_si256((const __m256i*)(in + 8)), 11);
  __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  _mm256_storeu_si256((__m256i*)out, packed);
}

// 32 samples to 32 bytes.
__attribute__((target("avx2"))) static inline void step8_avx2(const int32_t* in, uint8_t* out) {
  const __m256i* p = (const __m256i*)in;
  __m256i a = _mm256_srai_epi32(_mm256_loadu_si256(p), 19);
  __m256i b = _mm256_srai_epi32(_mm256_loadu_si256(p + 1), 19);
  __m256i c = _mm256_srai_epi32(_mm256_loadu_si256(p + 2), 19);
  __m256i d = _mm256_srai_epi32(_mm256_loadu_si256(p + 3), 19);
  __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256((__m256i*)out, _mm256_xor_si256(bytes, _mm256_set1_epi8((char)0x80)));
}

__attribute__((target("avx2"))) static void convert_run16_avx2(const int32_t* in, uint8_t* out,
                                                               uint32_t count) {
  if (count < 16) {
    convert_run16_sse2(in, out, count);
    return;
  }
  uint32_t i = 0;
  if ((uintptr_t)in & 31) {
    step16_avx2(in, out);
    i = samples_to_boundary(in, 32);
  }
  // Two steps a turn: the loop's own work is then small beside the shuffles.
  for (; i + 32 <= count; i += 32) {
    step16_avx2(in + i, out + 2 * i);
    step16_avx2(in + i + 16, out + 2 * i + 32);
  }
  if (i + 16 <= count) {
    step16_avx2(in + i, out + 2 * i);
    i += 16;
  }
  if (i < count) step16_avx2(in + count - 16, out + 2 * (count - 16));
}

__attribute__((target("avx2"))) static void convert_run8_avx2(const int32_t* in, uint8_t* out,
                                                              uint32_t count) {
  if (count < 32) {
    convert_run8_sse2(in, out, count);
    return;
  }
  uint32_t i = 0;
  if ((uintptr_t)in & 31) {
    step8_avx2(in, out);
    i = samples_to_boundary(in, 32);
  }
  for (; i + 32 <= count; i += 32) step8_avx2(in + i, out + i);
  if (i < count) step8_avx2(in + count - 32, out + count - 32);
}

static const ConvertKernels k_kernels[] = {
    {"scalar", convert_run16_scalar, convert_run8_scalar},
    {"sse2", convert_run16_sse2, convert_run8_sse2},
    {"avx2", convert_run16_avx2, convert_run8_avx2},
};

uint32_t convert_kernels_available(const ConvertKernels** list) {
  // May run from a static initializer, before the run time has looked at the CPU.
  __builtin_cpu_init();
  uint32_t n = 1;
  if (__builtin_cpu_supports("sse2")) n = 2;
  if (n == 2 && __builtin_cpu_supports("avx2")) n = 3;
  *list = k_kernels;
  return n;
}

static ConvertKernels best_kernels(void) {
  const ConvertKernels* list;
  uint32_t n = convert_kernels_available(&list);
  return list[n - 1];
}

// Chosen while the module loads, before any host call can reach the mixer path.
ConvertKernels g_convert = best_kernels();
