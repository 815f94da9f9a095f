// The AVX-512 form of the conversion on any x86 processor: its very source
// built on SIMDe's portable versions of the intrinsics (the libsimde-dev
// headers), without the AVX-512 target, and added to the forms the
// conversion tests run. Where the processor has AVX-512 the tests run the
// real form as well; elsewhere this is how its bytes are checked at all.
#include <gtest/gtest.h>

#include "ring_fixture.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__has_include)
#if __has_include(<simde/x86/avx512.h>)
#define CAPTURE_TEST_SIMDE 1
#endif
#endif

#if CAPTURE_TEST_SIMDE
// The compiler's own declarations first, so that SIMDe's names for them
// (macros) do not rewrite the declarations themselves; SIMDe then takes the
// compiler's vector types as its own.
#include <immintrin.h>
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#include <string.h>

// What this version of SIMDe lacks, per lane from the instructions' own
// definitions: the masked loads and stores touch only the lanes in the mask.
namespace {

simde__m512i emulated_srai_epi32(simde__m512i a, unsigned imm) {
  simde__m512i_private r = simde__m512i_to_private(a);
  for (int i = 0; i < 16; i++) r.i32[i] = imm > 31 ? (r.i32[i] < 0 ? -1 : 0) : r.i32[i] >> imm;
  return simde__m512i_from_private(r);
}

simde__m512i emulated_maskz_loadu_epi32(uint16_t k, const void* p) {
  simde__m512i_private r;
  for (int i = 0; i < 16; i++) {
    int32_t lane = 0;
    if (k & (1u << i)) memcpy(&lane, (const uint8_t*)p + 4 * i, 4);
    r.i32[i] = lane;
  }
  return simde__m512i_from_private(r);
}

void emulated_mask_storeu_epi16(void* p, uint32_t k, simde__m512i a) {
  simde__m512i_private v = simde__m512i_to_private(a);
  for (int i = 0; i < 32; i++) {
    int16_t lane = v.i16[i];
    if (k & (1u << i)) memcpy((uint8_t*)p + 2 * i, &lane, 2);
  }
}

void emulated_mask_storeu_epi8(void* p, uint64_t k, simde__m512i a) {
  simde__m512i_private v = simde__m512i_to_private(a);
  for (int i = 0; i < 64; i++)
    if (k & (1ull << i)) ((uint8_t*)p)[i] = (uint8_t)v.i8[i];
}

}  // namespace

#ifndef _mm512_srai_epi32
#define _mm512_srai_epi32(a, imm) emulated_srai_epi32(a, imm)
#endif
#ifndef _mm512_maskz_loadu_epi32
#define _mm512_maskz_loadu_epi32(k, p) emulated_maskz_loadu_epi32(k, p)
#endif
#ifndef _mm512_mask_storeu_epi16
#define _mm512_mask_storeu_epi16(p, k, a) emulated_mask_storeu_epi16(p, k, a)
#endif
#ifndef _mm512_mask_storeu_epi8
#define _mm512_mask_storeu_epi8(p, k, a) emulated_mask_storeu_epi8(p, k, a)
#endif

// Plain code for the processor the tests run on: inside a function built for
// the AVX-512 target, the compiler could turn SIMDe's portable loops back
// into AVX-512 instructions, which this processor may not have.
#define AVX512_TARGET
#define convert_run16_avx512bw convert_run16_avx512bw_emulated
#define convert_run8_avx512bw convert_run8_avx512bw_emulated
#include "capture/mix_convert_avx512.cpp"
#undef convert_run16_avx512bw
#undef convert_run8_avx512bw

namespace {
const bool k_added =
    (test_forms_extra().push_back(
         {"avx512bw_emulated", convert_run16_avx512bw_emulated, convert_run8_avx512bw_emulated}),
     true);
}  // namespace
#endif

// Says when the form could not be built here, rather than leaving it out
// of the other tests unseen.
TEST(ConvertEmulated, AvxForm512IsAmongTheTestedForms) {
#if CAPTURE_TEST_SIMDE
  std::vector<ConvertKernels> forms = test_forms();
  bool found = false;
  for (const ConvertKernels& k : forms)
    found = found || (k.to16 == &convert_run16_avx512bw_emulated &&
                      k.to8 == &convert_run8_avx512bw_emulated);
  EXPECT_TRUE(found && k_added);
#else
  GTEST_SKIP() << "no SIMDe headers (libsimde-dev) for this target: the AVX-512 form is "
                  "checked only where the processor runs it";
#endif
}
