// Vector forms of the conversion for x86: SSE2 (the floor, also on the 32-bit
// Windows target) and AVX2 here, AVX-512 in mix_convert_avx512.cpp, chosen
// once at load by what the processor has and the system saves.
//
// SSE2 and AVX2 are the scalar rule exactly: an arithmetic shift, then a saturating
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
#include "capture/mix_convert_x86.h"

#include <cpuid.h>
#include <immintrin.h>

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
// own increment, compare and branch come to a third of the work. (Eight a
// turn measure no faster, natively or on the 32-bit target.)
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

// Four steps a turn (64 samples), for the same reason: 3 % faster than two
// here, where eight are no faster than four.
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
  for (; i + 64 <= count; i += 64) {
    step8_sse2(in + i, out + i);
    step8_sse2(in + i + 16, out + i + 16);
    step8_sse2(in + i + 32, out + i + 32);
    step8_sse2(in + i + 48, out + i + 48);
  }
  for (; i + 16 <= count; i += 16) step8_sse2(in + i, out + i);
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

// Four steps a turn: 12 % faster than two in 16-bit and 24 % than one in
// 8-bit here, the shuffles of one step overlapping the next one's loads.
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
  for (; i + 64 <= count; i += 64) {
    step16_avx2(in + i, out + 2 * i);
    step16_avx2(in + i + 16, out + 2 * i + 32);
    step16_avx2(in + i + 32, out + 2 * i + 64);
    step16_avx2(in + i + 48, out + 2 * i + 96);
  }
  for (; i + 16 <= count; i += 16) step16_avx2(in + i, out + 2 * i);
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
  for (; i + 128 <= count; i += 128) {
    step8_avx2(in + i, out + i);
    step8_avx2(in + i + 32, out + i + 32);
    step8_avx2(in + i + 64, out + i + 64);
    step8_avx2(in + i + 96, out + i + 96);
  }
  for (; i + 32 <= count; i += 32) step8_avx2(in + i, out + i);
  if (i < count) step8_avx2(in + count - 32, out + count - 32);
}

// The processor's feature bits and the system's saved vector state: a form
// needs both the instructions and a system that saves its registers when it
// switches threads (XCR0), or another thread would overwrite them.
struct X86Features {
  bool sse2, avx2, avx512bw;
};

static uint64_t saved_state_mask(void) {
  uint32_t lo, hi;
  __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return ((uint64_t)hi << 32) | lo;
}

static X86Features x86_features(void) {
  X86Features f = {false, false, false};
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) < 1) return f;
  __cpuid(1, a, b, c, d);
  f.sse2 = (d & (1u << 26)) != 0;
  bool osxsave = (c & (1u << 27)) != 0;  // xgetbv may be run
  if (!osxsave || __get_cpuid_max(0, nullptr) < 7) return f;
  uint64_t xcr0 = saved_state_mask();
  // XMM and YMM state (bits 1, 2); with opmask, ZMM_Hi256 and Hi16_ZMM (5, 6, 7).
  bool ymm_saved = (xcr0 & 0x06) == 0x06;
  bool zmm_saved = (xcr0 & 0xE6) == 0xE6;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = ymm_saved && (b & (1u << 5)) != 0;
  // AVX512F is bit 16, AVX512BW bit 30.
  f.avx512bw = zmm_saved && (b & (1u << 16)) != 0 && (b & (1u << 30)) != 0;
  return f;
}

// Each form needs the ones before it (the shorter runs fall back on them).
static const ConvertKernels k_kernels[] = {
    {"scalar", convert_run16_scalar, convert_run8_scalar},
    {"sse2", convert_run16_sse2, convert_run8_sse2},
    {"avx2", convert_run16_avx2, convert_run8_avx2},
    {"avx512bw", convert_run16_avx512bw, convert_run8_avx512bw},
};

// May run from a static initializer: asks the processor itself, needing
// nothing from the run time.
uint32_t convert_kernels_available(const ConvertKernels** list) {
  X86Features f = x86_features();
  uint32_t n = 1;
  if (f.sse2) n = 2;
  if (n == 2 && f.avx2) n = 3;
  if (n == 3 && f.avx512bw) n = 4;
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
