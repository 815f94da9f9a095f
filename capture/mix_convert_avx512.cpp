// The AVX-512 form of the conversion (F and BW), for processors and
// systems that have it; chosen at load with the others (mix_convert_x86.cpp).
//
// The scalar rule exactly, as in the SSE2 and AVX2 forms: an arithmetic
// shift, then saturating packs, which clamp to the rule's range. For 8-bit
// output the shift by 19 leaves values in [-4096, 4095], which the 32-to-16
// pack keeps exact; the 16-to-8 pack then clamps to [-128, 127], and the xor
// with 0x80 is the +128 offset. The packs work within each 128-bit lane, so
// one cross-lane permute a 64-byte store puts the result in sample order.
//
// What bounds each, per 64 samples (the bench's floor, which reads and
// writes the same bytes, takes 4 loads, 3 xors and 1 store in 8-bit, and 4
// loads, 2 xors and 2 stores in 16-bit):
//   8-bit:  4 loads, 4 shifts, 3 packs, 1 permute, 1 xor, 1 store;
//   16-bit: 4 loads, 4 shifts, 2 packs, 2 permutes,       2 stores.
// The loads and stores are the floor's; what the form adds is its 4 shifts
// and 4 shuffles (packs and permutes, one uop each) on the vector pipes.
// Narrowing each shifted vector with vpmovsdb or vpmovsdw instead issues as
// two shuffle uops per 16 samples (8 per 64, twice the packs' 4) and needs a
// 16- or 32-byte store each (4 stores per 64 samples): with those the 8-bit
// form took 1.7 times the floor.
//
// The ends as in the other vector forms: an unaligned first step, then
// steps from the first 64-byte boundary of `in` (a load that straddles a
// line costs about twice as much), then a last step that ends exactly on the
// run's last sample; the few samples two steps share get the same bytes
// twice. A run shorter than one step is one masked step: the masked loads
// and store touch nothing outside the run.

// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// "undefined" register, which its own -Wmaybe-uninitialized then reports
// inside the header; the values are all defined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "capture/mix_convert_x86.h"

// A build that supplies the intrinsics from portable code defines this as
// nothing first, so that they stay plain code.
#ifndef AVX512_TARGET
#define AVX512_TARGET __attribute__((target("avx512f,avx512bw")))
#endif

// The packs leave each 128-bit lane holding a piece of every packed vector:
// these put the pieces back in sample order.
AVX512_TARGET static inline __m512i order16_avx512(void) {
  return _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
}
AVX512_TARGET static inline __m512i order8_avx512(void) {
  return _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
}

// 32 samples, as two vectors, to 64 bytes.
AVX512_TARGET static inline __m512i pack16_avx512(__m512i a, __m512i b) {
  __m512i words = _mm512_packs_epi32(_mm512_srai_epi32(a, 11), _mm512_srai_epi32(b, 11));
  return _mm512_permutexvar_epi64(order16_avx512(), words);
}

// 64 samples, as four vectors, to 64 bytes.
AVX512_TARGET static inline __m512i pack8_avx512(__m512i a, __m512i b, __m512i c, __m512i d) {
  __m512i ab = _mm512_packs_epi32(_mm512_srai_epi32(a, 19), _mm512_srai_epi32(b, 19));
  __m512i cd = _mm512_packs_epi32(_mm512_srai_epi32(c, 19), _mm512_srai_epi32(d, 19));
  __m512i bytes = _mm512_permutexvar_epi32(order8_avx512(), _mm512_packs_epi16(ab, cd));
  return _mm512_xor_si512(bytes, _mm512_set1_epi8((char)0x80));
}

AVX512_TARGET static inline void step16_avx512(const int32_t* in, uint8_t* out) {
  __m512i a = _mm512_loadu_si512((const void*)in);
  __m512i b = _mm512_loadu_si512((const void*)(in + 16));
  _mm512_storeu_si512((void*)out, pack16_avx512(a, b));
}

AVX512_TARGET static inline void step8_avx512(const int32_t* in, uint8_t* out) {
  __m512i a = _mm512_loadu_si512((const void*)in);
  __m512i b = _mm512_loadu_si512((const void*)(in + 16));
  __m512i c = _mm512_loadu_si512((const void*)(in + 32));
  __m512i d = _mm512_loadu_si512((const void*)(in + 48));
  _mm512_storeu_si512((void*)out, pack8_avx512(a, b, c, d));
}

// The 16 lanes from lane `first` on that lie inside a run of `count` samples.
static inline __mmask16 lanes_in_run(uint32_t first, uint32_t count) {
  if (count <= first) return 0;
  uint32_t n = count - first;
  return n >= 16 ? (__mmask16)0xFFFF : (__mmask16)((1u << n) - 1);
}

// Two steps (64 samples) a turn in the long middle, four loads as in the
// 8-bit step, so that the loop's own increment, compare and branch stay
// small beside the work.
AVX512_TARGET void convert_run16_avx512bw(const int32_t* in, uint8_t* out, uint32_t count) {
  if (count < 32) {
    // Lanes outside the masks are neither loaded nor stored.
    __m512i a = _mm512_maskz_loadu_epi32(lanes_in_run(0, count), in);
    __m512i b = _mm512_maskz_loadu_epi32(lanes_in_run(16, count), in + 16);
    _mm512_mask_storeu_epi16(out, (__mmask32)((1u << count) - 1), pack16_avx512(a, b));
    return;
  }
  uint32_t i = 0;
  if ((uintptr_t)in & 63) {
    step16_avx512(in, out);
    i = samples_to_boundary(in, 64);
  }
  for (; i + 64 <= count; i += 64) {
    step16_avx512(in + i, out + 2 * i);
    step16_avx512(in + i + 32, out + 2 * i + 64);
  }
  for (; i + 32 <= count; i += 32) step16_avx512(in + i, out + 2 * i);
  if (i < count) step16_avx512(in + count - 32, out + 2 * (count - 32));
}

// Two steps (128 samples) a turn in the long middle, for the same reason.
AVX512_TARGET void convert_run8_avx512bw(const int32_t* in, uint8_t* out, uint32_t count) {
  if (count < 64) {
    __m512i a = _mm512_maskz_loadu_epi32(lanes_in_run(0, count), in);
    __m512i b = _mm512_maskz_loadu_epi32(lanes_in_run(16, count), in + 16);
    __m512i c = _mm512_maskz_loadu_epi32(lanes_in_run(32, count), in + 32);
    __m512i d = _mm512_maskz_loadu_epi32(lanes_in_run(48, count), in + 48);
    _mm512_mask_storeu_epi8(out, (__mmask64)((1ull << count) - 1), pack8_avx512(a, b, c, d));
    return;
  }
  uint32_t i = 0;
  if ((uintptr_t)in & 63) {
    step8_avx512(in, out);
    i = samples_to_boundary(in, 64);
  }
  for (; i + 128 <= count; i += 128) {
    step8_avx512(in + i, out + i);
    step8_avx512(in + i + 64, out + i + 64);
  }
  for (; i + 64 <= count; i += 64) step8_avx512(in + i, out + i);
  if (i < count) step8_avx512(in + count - 64, out + count - 64);
}
