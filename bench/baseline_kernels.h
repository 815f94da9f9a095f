// The module's scalar conversion loop (capture/mix_convert_scalar.cpp) built
// again by other compilers and options, as baselines for the vector forms:
// the same source, renamed at compile time (see bench/CMakeLists.txt).
#pragma once

#include <stdint.h>

// gcc at -O2, as the shipped module is built (RelWithDebInfo).
void bench_gcc_o2_run16(const int32_t* in, uint8_t* out, uint32_t count);
void bench_gcc_o2_run8(const int32_t* in, uint8_t* out, uint32_t count);

#if CAPTURE_BENCH_CLANG
// clang at -O3 for the target's floor (SSE2), and with AVX2 allowed: what a
// compiler's auto-vectorizer gives for free.
void bench_clang_o3_run16(const int32_t* in, uint8_t* out, uint32_t count);
void bench_clang_o3_run8(const int32_t* in, uint8_t* out, uint32_t count);
void bench_clang_o3_avx2_run16(const int32_t* in, uint8_t* out, uint32_t count);
void bench_clang_o3_avx2_run8(const int32_t* in, uint8_t* out, uint32_t count);
#endif
