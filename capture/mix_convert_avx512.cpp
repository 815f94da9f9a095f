// The AVX-512 form of the conversion (F and BW), for processors and
// systems that have it; chosen at load with the others (mix_convert_x86.cpp).
//
// The scalar rule exactly: an arithmetic shift, then vpmovsdw or vpmovsdb,
// which narrow each 32-bit lane with signed saturation straight to the rule's
// clamp range, in sample order. For 8-bit output the xor with 0x80 is the
// +128 offset.
//
// The ends as in the other vector forms: an unaligned first step, then
// steps from the first 64-byte boundary of `in` (a load that straddles a
// line costs about twice as much), then a last step that ends exactly on the
// run's last sample; the few samples two steps share get the same bytes
// twice. A run shorter than one step is one masked step: the masked load
// and store touch nothing outside the run.

// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// "undefined" register, which its own -Wmaybe-uninitialized then reports
// inside the header; the values are all defined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "capture/mix_convert_x86.h"

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw")))

// 16 samples to 32 bytes.
AVX512_TARGET static inline void step16_avx512(const int32_t* in, uint8_t* out) {
  __m512i v = _mm512_srai_epi32(_mm512_loadu_si512((const void*)in), 11);
  _mm256_storeu_si256((__m256i*)out, _mm512_cvtsepi32_epi16(v));
}

// 16 samples to 16 bytes.
AVX512_TARGET static inline void step8_avx512(const int32_t* in, uint8_t* out) {
  __m512i v = _mm512_srai_epi32(_mm512_loadu_si512((const void*)in), 19);
  __m128i bytes = _mm512_cvtsepi32_epi8(v);
  _mm_storeu_si128((__m128i*)out, _mm_xor_si128(bytes, _mm_set1_epi8((char)0x80)));
}

// Four steps a turn in the long middle, so that the loop's own increment,
// compare and branch stay small beside the steps.
AVX512_TARGET void convert_run16_avx512bw(const int32_t* in, uint8_t* out, uint32_t count) {
  if (count < 16) {
    // Lanes outside the mask are neither loaded nor stored.
    __mmask16 m = (__mmask16)((1u << count) - 1);
    __m512i v = _mm512_srai_epi32(_mm512_maskz_loadu_epi32(m, in), 11);
    _mm512_mask_cvtsepi32_storeu_epi16(out, m, v);
    return;
  }
  uint32_t i = 0;
  if ((uintptr_t)in & 63) {
    step16_avx512(in, out);
    i = samples_to_boundary(in, 64);
  }
  for (; i + 64 <= count; i += 64) {
    step16_avx512(in + i, out + 2 * i);
    step16_avx512(in + i + 16, out + 2 * i + 32);
    step16_avx512(in + i + 32, out + 2 * i + 64);
    step16_avx512(in + i + 48, out + 2 * i + 96);
  }
  for (; i + 16 <= count; i += 16) step16_avx512(in + i, out + 2 * i);
  if (i < count) step16_avx512(in + count - 16, out + 2 * (count - 16));
}

AVX512_TARGET void convert_run8_avx512bw(const int32_t* in, uint8_t* out, uint32_t count) {
  if (count < 16) {
    __mmask16 m = (__mmask16)((1u << count) - 1);
    __m512i v = _mm512_srai_epi32(_mm512_maskz_loadu_epi32(m, in), 19);
    __m128i bytes = _mm_xor_si128(_mm512_cvtsepi32_epi8(v), _mm_set1_epi8((char)0x80));
    // The byte store of the 16 narrowed lanes, under the same mask.
    _mm512_mask_cvtepi32_storeu_epi8(out, m, _mm512_cvtepu8_epi32(bytes));
    return;
  }
  uint32_t i = 0;
  if ((uintptr_t)in & 63) {
    step8_avx512(in, out);
    i = samples_to_boundary(in, 64);
  }
  for (; i + 64 <= count; i += 64) {
    step8_avx512(in + i, out + i);
    step8_avx512(in + i + 16, out + i + 16);
    step8_avx512(in + i + 32, out + i + 32);
    step8_avx512(in + i + 48, out + i + 48);
  }
  for (; i + 16 <= count; i += 16) step8_avx512(in + i, out + i);
  if (i < count) step8_avx512(in + count - 16, out + count - 16);
}
