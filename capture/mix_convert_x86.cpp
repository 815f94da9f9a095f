// Vector forms of the conversion for x86: SSE2 (the floor, also on the 32-bit
// Windows target) and AVX2, chosen once at load by what the processor has.
//
// Both are the scalar rule exactly: an arithmetic shift, then a saturating
// pack, which clamps to the same range the rule clamps to. For 8-bit output
// the shift by 19 leaves values in [-4096, 4095], which the 32-to-16 pack
// keeps exact; the 16-to-8 pack then clamps to [-128, 127], and the xor with
// 0x80 is the +128 offset.
#include <immintrin.h>

#include "capture/mix_convert.h"

__attribute__((target("sse2"))) static void convert_run16_sse2(const int32_t* in, uint8_t* out,
                                                                uint32_t count) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i a = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(in + i)), 11);
    __m128i b = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(in + i + 4)), 11);
    _mm_storeu_si128((__m128i*)(out + 2 * i), _mm_packs_epi32(a, b));
  }
  convert_run16_scalar(in + i, out + 2 * i, count - i);
}

__attribute__((target("sse2"))) static void convert_run8_sse2(const int32_t* in, uint8_t* out,
                                                               uint32_t count) {
  const __m128i offset = _mm_set1_epi8((char)0x80);
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i* p = (const __m128i*)(in + i);
    __m128i a = _mm_srai_epi32(_mm_loadu_si128(p), 19);
    __m128i b = _mm_srai_epi32(_mm_loadu_si128(p + 1), 19);
    __m128i c = _mm_srai_epi32(_mm_loadu_si128(p + 2), 19);
    __m128i d = _mm_srai_epi32(_mm_loadu_si128(p + 3), 19);
    __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128((__m128i*)(out + i), _mm_xor_si128(bytes, offset));
  }
  convert_run8_scalar(in + i, out + i, count - i);
}

// AVX2 packs work within each 128-bit lane, so each result is put back in
// sample order with a cross-lane permute.
__attribute__((target("avx2"))) static void convert_run16_avx2(const int32_t* in, uint8_t* out,
                                                                uint32_t count) {
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i a = _mm256_srai_epi32(_mm256_loadu_si256((const __m256i*)(in + i)), 11);
    __m256i b = _mm256_srai_epi32(_mm256_loadu_si256((const __m256i*)(in + i + 8)), 11);
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    _mm256_storeu_si256((__m256i*)(out + 2 * i), packed);
  }
  convert_run16_sse2(in + i, out + 2 * i, count - i);
}

__attribute__((target("avx2"))) static void convert_run8_avx2(const int32_t* in, uint8_t* out,
                                                               uint32_t count) {
  const __m256i offset = _mm256_set1_epi8((char)0x80);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i* p = (const __m256i*)(in + i);
    __m256i a = _mm256_srai_epi32(_mm256_loadu_si256(p), 19);
    __m256i b = _mm256_srai_epi32(_mm256_loadu_si256(p + 1), 19);
    __m256i c = _mm256_srai_epi32(_mm256_loadu_si256(p + 2), 19);
    __m256i d = _mm256_srai_epi32(_mm256_loadu_si256(p + 3), 19);
    __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    bytes = _mm256_permutevar8x32_epi32(bytes, order);
    _mm256_storeu_si256((__m256i*)(out + i), _mm256_xor_si256(bytes, offset));
  }
  convert_run8_sse2(in + i, out + i, count - i);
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
