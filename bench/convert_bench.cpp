// The mixing pass, measured in paired, interleaved batches against memcpy of
// its input and against the floor (a loop that only reads the input and
// writes the output's bytes, in the widest vectors the processor and system
// have): FLT_postmix_process with each conversion form this processor has,
// with the same scalar loop built by other compilers, with the literal rule,
// and (natively) with libswresample; an alignment sweep of input offsets and
// ring positions; and a row with the ring's lines cold, as they are when the
// host mixes one block every 21 ms. The processor is named from cpuid, and
// batches the core ran in its slow state are dropped and counted.
//
// A plain program, so that the same rows build for the 32-bit Windows target
// and run under wine. Each listed form is called directly: the pass uses the
// form set in g_convert for the term being timed.
//
// Usage: convert_bench OUT.json   (print_table.py reads it)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#ifndef CAPTURE_BENCH_CLANG
#define CAPTURE_BENCH_CLANG 0
#endif
#ifndef CAPTURE_BENCH_SWR
#define CAPTURE_BENCH_SWR 0
#endif

#if defined(__x86_64__) || defined(__i386__)
// GCC 12's AVX-512 intrinsics trip its own -Wmaybe-uninitialized (a
// self-initialised "undefined" register inside the header).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define BENCH_X86 1  // SSE2, AVX2, AVX-512 intrinsics and clflush
#endif

#if CAPTURE_BENCH_SWR
extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#endif

#include "bench/baseline_kernels.h"
#include "bench/bench_support.h"
#include "bench/cpu_info.h"
#include "bench/paired.h"
#include "bench/reference_rule.h"
#include "capture/mix_convert.h"
#include "provider/provider.h"

namespace {

const uint32_t k_batches = 201;
const double k_batch_ns = 20000;
const uint32_t k_sweep_batches = 41;
const uint32_t k_cold_batches = 101;
// Where the ring positions start: off the block grid, so that one block in
// each lap round the ring is cut in two at ring_end.
const uint32_t k_start_offset = 64;

struct Format {
  const char* name;
  uint32_t flags;
};
const Format k_formats[] = {
    {"16m", FORMAT_16BIT}, {"16s", FORMAT_16BIT | FORMAT_STEREO}, {"8m", 0}, {"8s", FORMAT_STEREO}};
const uint32_t k_block_samples[] = {256, 2048, 16384};

// A block of memory with its start `offset` bytes past a multiple of `align`.
struct Area {
  uint8_t* base;
  uint8_t* at;
};
Area area_make(size_t bytes, uintptr_t align, uintptr_t offset) {
  Area a;
  a.base = (uint8_t*)malloc(bytes + 2 * align);
  if (!a.base) abort();
  a.at = (uint8_t*)((((uintptr_t)a.base + align - 1) & ~(align - 1)) + offset);
  memset(a.at, 0, bytes);
  return a;
}

// ---- the terms ----

struct PassContext {
  CaptureDriver* d;
  ConvertKernels kernels;
};
void run_pass(void* c) {
  PassContext* p = (PassContext*)c;
  g_convert = p->kernels;
  FLT_postmix_process(p->d);
  bench_ring_drain(p->d);
}
void run_literal(void* c) {
  PassContext* p = (PassContext*)c;
  reference_postmix(p->d);
  bench_ring_drain(p->d);
}

struct CopyContext {
  uint8_t* dest;
  const void* src;
  size_t bytes;
};
void run_copy(void* c) {
  CopyContext* p = (CopyContext*)c;
  memcpy(p->dest, p->src, p->bytes);
  __asm__ __volatile__("" ::: "memory");  // the copy is not dead
}

struct KernelContext {
  ConvertRunFn run;
  const int32_t* in;
  uint8_t* out;
  uint32_t count;
};
void run_kernel(void* c) {
  KernelContext* p = (KernelContext*)c;
  p->run(p->in, p->out, p->count);
  __asm__ __volatile__("" ::: "memory");
}

#if BENCH_X86
// The floor: the input's bytes read and the output's bytes written, in the
// widest vectors present, and nothing else: two input vectors to one output
// vector for 16-bit, four to one for 8-bit, joined by xor so that nothing is
// dead; four output vectors a turn. The loads start at the input's first
// vector boundary, as the forms' do. The bytes are not the rule's (and the
// few samples before the boundary and past the last whole turn are not
// written): only the time counts.
#define FLOOR_FORMS(SUFFIX, TARGET, VEC, LOAD, STORE, XOR, VBYTES)                           \
  __attribute__((target(TARGET))) void floor16_##SUFFIX(const int32_t* in, uint8_t* out,     \
                                                        uint32_t count) {                    \
    const uint32_t step = VBYTES / 2; /* samples per output vector */                        \
    uint32_t i = (uint32_t)(((VBYTES - ((uintptr_t)in & (VBYTES - 1))) & (VBYTES - 1)) / 4); \
    for (; i + 4 * step <= count; i += 4 * step) {                                           \
      for (uint32_t k = 0; k < 4; k++) {                                                     \
        const VEC* p = (const VEC*)(in + i + k * step);                                      \
        STORE((VEC*)(out + 2 * (i + k * step)), XOR(LOAD(p), LOAD(p + 1)));                  \
      }                                                                                      \
    }                                                                                        \
  }                                                                                          \
  __attribute__((target(TARGET))) void floor8_##SUFFIX(const int32_t* in, uint8_t* out,      \
                                                       uint32_t count) {                     \
    const uint32_t step = VBYTES; /* samples per output vector */                            \
    uint32_t i = (uint32_t)(((VBYTES - ((uintptr_t)in & (VBYTES - 1))) & (VBYTES - 1)) / 4); \
    for (; i + 4 * step <= count; i += 4 * step) {                                           \
      for (uint32_t k = 0; k < 4; k++) {                                                     \
        const VEC* p = (const VEC*)(in + i + k * step);                                      \
        VEC ab = XOR(LOAD(p), LOAD(p + 1)), cd = XOR(LOAD(p + 2), LOAD(p + 3));              \
        STORE((VEC*)(out + i + k * step), XOR(ab, cd));                                      \
      }                                                                                      \
    }                                                                                        \
  }

FLOOR_FORMS(sse2, "sse2", __m128i, _mm_loadu_si128, _mm_storeu_si128, _mm_xor_si128, 16)
FLOOR_FORMS(avx2, "avx2", __m256i, _mm256_loadu_si256, _mm256_storeu_si256, _mm256_xor_si256, 32)
FLOOR_FORMS(avx512, "avx512f", __m512i, _mm512_loadu_si512, _mm512_storeu_si512, _mm512_xor_si512,
            64)

// What AVX-512 instructions cost alone, in time-stamp ticks per
// instruction (best of three runs of 4 x 20000): the arithmetic shift, the
// saturating narrowing (vpmovsdw), and the two in turn, four independent chains each
// (more than their latency needs). When the pair costs the sum of the two,
// they issue on the same pipes.
const int k_pipe_turns = 20000;
__attribute__((target("avx512f,avx512bw"))) double ticks_shift512(void) {
  __m512i a = _mm512_set1_epi32(1), b = a, c = a, d = a;
  uint64_t t0 = __rdtsc();
  for (int i = 0; i < k_pipe_turns; i++)
    __asm__ __volatile__(
        "vpsrad $1, %0, %0\n\tvpsrad $1, %1, %1\n\tvpsrad $1, %2, %2\n\tvpsrad $1, %3, %3"
        : "+v"(a), "+v"(b), "+v"(c), "+v"(d));
  return (double)(__rdtsc() - t0) / (4.0 * k_pipe_turns);
}
__attribute__((target("avx512f,avx512bw"))) double ticks_narrow512(void) {
  __m512i a = _mm512_set1_epi32(1), b = a, c = a, d = a;
  __m256i w, x, y, z;
  uint64_t t0 = __rdtsc();
  for (int i = 0; i < k_pipe_turns; i++)
    __asm__ __volatile__("vpmovsdw %4, %0\n\tvpmovsdw %5, %1\n\tvpmovsdw %6, %2\n\tvpmovsdw %7, %3"
                         : "=v"(w), "=v"(x), "=v"(y), "=v"(z)
                         : "v"(a), "v"(b), "v"(c), "v"(d));
  return (double)(__rdtsc() - t0) / (4.0 * k_pipe_turns);
}
// The form's own shuffles: the saturating pack (two vectors in, one out) and
// the cross-lane permute by an index vector, against the narrowing above,
// which the form no longer uses.
__attribute__((target("avx512f,avx512bw"))) double ticks_pack512(void) {
  __m512i a = _mm512_set1_epi32(1), b = a, c = a, d = a;
  uint64_t t0 = __rdtsc();
  for (int i = 0; i < k_pipe_turns; i++)
    __asm__ __volatile__(
        "vpackssdw %0, %0, %0\n\tvpackssdw %1, %1, %1\n\tvpackssdw %2, %2, %2\n\t"
        "vpackssdw %3, %3, %3"
        : "+v"(a), "+v"(b), "+v"(c), "+v"(d));
  return (double)(__rdtsc() - t0) / (4.0 * k_pipe_turns);
}
__attribute__((target("avx512f,avx512bw"))) double ticks_permute512(void) {
  __m512i a = _mm512_set1_epi32(1), b = a, c = a, d = a;
  __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  uint64_t t0 = __rdtsc();
  for (int i = 0; i < k_pipe_turns; i++)
    __asm__ __volatile__(
        "vpermq %0, %4, %0\n\tvpermq %1, %4, %1\n\tvpermq %2, %4, %2\n\tvpermq %3, %4, %3"
        : "+v"(a), "+v"(b), "+v"(c), "+v"(d)
        : "v"(order));
  return (double)(__rdtsc() - t0) / (4.0 * k_pipe_turns);
}
__attribute__((target("avx512f,avx512bw"))) double ticks_pair512(void) {
  __m512i a = _mm512_set1_epi32(1), b = a;
  __m256i w, x;
  uint64_t t0 = __rdtsc();
  for (int i = 0; i < k_pipe_turns; i++)
    __asm__ __volatile__(
        "vpsrad $1, %2, %2\n\tvpmovsdw %2, %0\n\tvpsrad $1, %3, %3\n\tvpmovsdw %3, %1"
        : "=v"(w), "=v"(x), "+v"(a), "+v"(b));
  return (double)(__rdtsc() - t0) / (2.0 * k_pipe_turns);
}
double best_of_three(double (*f)(void)) {
  double best = f();
  for (int i = 0; i < 2; i++) {
    double t = f();
    best = t < best ? t : best;
  }
  return best;
}

struct FloorForms {
  const char* name;
  ConvertRunFn to16, to8;
};

// The widest floor this processor and system can run.
FloorForms widest_floor(const CpuInfo& cpu) {
  if (cpu.avx512bw) return {"avx512", floor16_avx512, floor8_avx512};
  if (cpu.avx2) return {"avx2", floor16_avx2, floor8_avx2};
  return {"sse2", floor16_sse2, floor8_sse2};
}

// memcpy as a processor with SSE2 alone can do it: 16-byte loads and
// stores, four a turn. `count` is the block's samples, so that it runs as a
// ConvertRunFn over the block's input bytes.
__attribute__((target("sse2"))) void copy_sse2(const int32_t* in, uint8_t* out, uint32_t count) {
  const __m128i* s = (const __m128i*)in;
  __m128i* d = (__m128i*)out;
  for (uint32_t i = 0; i + 4 <= count / 4; i += 4) {
    __m128i a = _mm_loadu_si128(s + i), b = _mm_loadu_si128(s + i + 1);
    __m128i c = _mm_loadu_si128(s + i + 2), e = _mm_loadu_si128(s + i + 3);
    _mm_storeu_si128(d + i, a);
    _mm_storeu_si128(d + i + 1, b);
    _mm_storeu_si128(d + i + 2, c);
    _mm_storeu_si128(d + i + 3, e);
  }
}

// Evicts [p, p + bytes) from every cache level.
__attribute__((target("sse2"))) void flush_lines(const uint8_t* p, size_t bytes) {
  for (uintptr_t a = (uintptr_t)p & ~(uintptr_t)63; a < (uintptr_t)p + bytes; a += 64)
    _mm_clflush((const void*)a);
  _mm_mfence();
}
void cold_copy(void* c) {
  CopyContext* p = (CopyContext*)c;
  flush_lines(p->dest, p->bytes);
}
// The ring bytes the next pass fills, as two runs when they wrap.
void cold_ring(void* c) {
  CaptureDriver* d = ((PassContext*)c)->d;
  uint32_t bytes = (d->build_bytes / 4) << ((d->format_flags & FORMAT_16BIT) ? 1 : 0);
  uint32_t to_end = (uint32_t)(d->ring_end - d->write_pos);
  flush_lines(d->write_pos, bytes < to_end ? bytes : to_end);
  if (bytes > to_end) flush_lines(d->ring_base, bytes - to_end);
}
#endif

#if CAPTURE_BENCH_SWR
// libswresample's S32 to S16 / U8 into a 1 MiB byte ring: a different rule
// (>> 16, no clamp needed), only a speed reference.
struct SwrContextBench {
  SwrContext* swr;
  uint8_t* ring;
  uint32_t pos;
  const int32_t* block;
  uint32_t samples, sample_bytes, channels;
};
void run_swr(void* c) {
  SwrContextBench* s = (SwrContextBench*)c;
  uint32_t bytes = s->samples * s->sample_bytes;
  uint32_t first = CAPTURE_RING_BYTES - s->pos < bytes ? CAPTURE_RING_BYTES - s->pos : bytes;
  uint32_t frame = s->sample_bytes * s->channels;
  auto put = [&](uint8_t* dest, uint32_t n, uint32_t at) {
    const uint8_t* in = (const uint8_t*)(s->block + at / s->sample_bytes);
    swr_convert(s->swr, &dest, (int)(n / frame), &in, (int)(n / frame));
  };
  put(s->ring + s->pos, first, 0);
  if (first < bytes) put(s->ring, bytes - first, first);
  s->pos = (s->pos + bytes) % CAPTURE_RING_BYTES;
}
SwrContext* swr_make(uint32_t flags) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, (flags & FORMAT_STEREO) ? 2 : 1);
  AVSampleFormat out = (flags & FORMAT_16BIT) ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_U8;
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &layout, out, 48000, &layout, AV_SAMPLE_FMT_S32, 48000, 0,
                          nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
  }
  return swr;
}
#endif

// ---- output ----

FILE* g_out;
bool g_first_item;

// `s` with the characters JSON would need escaped dropped.
std::string json_text(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '"' && c != '\\' && (unsigned char)c >= 0x20) out += c;
  return out;
}

void json_spread(const char* key, const Spread& s) {
  fprintf(g_out, "\"%s\": [%.4f, %.4f, %.4f]", key, s.p10, s.p50, s.p90);
}

// The batches kept and dropped, and the probe's levels (stores per TSC tick).
void json_state(const PairedResult& r) {
  fprintf(g_out,
          "\"batches_kept\": %zu, \"batches_slow\": %u, \"probe_fast\": %.3f, "
          "\"probe_slow\": %.3f, ",
          r.batch_ns.empty() ? (size_t)0 : r.batch_ns[0].size(), r.slow_batches, r.probe_fast,
          r.probe_slow);
}

// A ratio written beside each term's over_ref: its time over the named term's.
struct OtherRef {
  const char* key;   // e.g. "over_floor"
  const char* term;  // the term divided by
};

// One object per term: its ns per call, its time over term 0's (over_ref)
// and over each of `others` that is among the terms.
void json_terms(const std::vector<PairedTerm>& terms, const PairedResult& r,
                const std::vector<OtherRef>& others = {}) {
  json_state(r);
  fprintf(g_out, "\"terms\": {");
  for (size_t t = 0; t < terms.size(); t++) {
    fprintf(g_out, "%s\n      \"%s\": {\"ns\": %.1f, ", t ? "," : "", terms[t].name,
            median_ns(r, t));
    json_spread("over_ref", spread_of(batch_ratios(r, t, 0)));
    for (const OtherRef& o : others) {
      for (size_t u = 0; u < terms.size(); u++) {
        if (strcmp(terms[u].name, o.term) != 0) continue;
        fprintf(g_out, ", ");
        json_spread(o.key, spread_of(batch_ratios(r, t, u)));
      }
    }
    fprintf(g_out, "}");
  }
  fprintf(g_out, "}");
}

void json_item_start(void) {
  fprintf(g_out, "%s\n    {", g_first_item ? "" : ",");
  g_first_item = false;
}

const ConvertKernels* g_kernels;
uint32_t g_kernel_count;
#if BENCH_X86
FloorForms g_floor;
#endif

// The forms set beside the module's: the same scalar loop from other builds.
std::vector<ConvertKernels> baseline_kernels(void) {
  std::vector<ConvertKernels> v;
  v.push_back({"scalar_gcc_O2", bench_gcc_o2_run16, bench_gcc_o2_run8});
#if CAPTURE_BENCH_CLANG
  v.push_back({"scalar_clang_O3", bench_clang_o3_run16, bench_clang_o3_run8});
  if (g_kernel_count >= 3 && strcmp(g_kernels[2].name, "avx2") == 0)
    v.push_back({"scalar_clang_O3_avx2", bench_clang_o3_avx2_run16, bench_clang_o3_avx2_run8});
#endif
  return v;
}

// ---- the three parts ----

void main_rows(void) {
  fprintf(g_out, "  \"rows\": [");
  g_first_item = true;
  std::vector<ConvertKernels> baselines = baseline_kernels();
  for (const Format& f : k_formats) {
    for (uint32_t samples : k_block_samples) {
      bool wide = (f.flags & FORMAT_16BIT) != 0;
      // The host's own build buffer, with the alignment the host gives it.
      ZrnDriver* driver = zrn_driver_create(48000, f.flags, samples * 4);
      int32_t* block = zrn_driver_build_buffer(driver);
      bench_fill_block(block, samples, samples);
      CaptureDriver* d = bench_ring_driver(f.flags, block, samples);
      d->read_pos = d->write_pos = d->ring_base + k_start_offset;
      // memcpy's best case: a destination that stays in cache, with the
      // source's alignment and 2 KiB away from it modulo 4 KiB.
      Area dest = area_make(samples * 4 + 8192, 4096, ((uintptr_t)block + 2048) & 4095);
      Area out = area_make(samples * 2, 64, 0);
      std::vector<PassContext> passes;
      for (uint32_t k = 0; k < g_kernel_count; k++) passes.push_back({d, g_kernels[k]});
      for (const ConvertKernels& k : baselines) passes.push_back({d, k});
      CopyContext copy{dest.at, block, samples * 4u};
      std::vector<KernelContext> alone;
      for (uint32_t k = 1; k < g_kernel_count; k++)
        alone.push_back({wide ? g_kernels[k].to16 : g_kernels[k].to8, block, out.at, samples});
      std::vector<std::string> names;
      std::vector<PairedTerm> terms;
      names.reserve(32);
      terms.push_back({"memcpy", run_copy, &copy, nullptr});
      for (PassContext& p : passes) {
        names.push_back(std::string("pass_") + p.kernels.name);
        terms.push_back({names.back().c_str(), run_pass, &p, nullptr});
      }
      terms.push_back({"literal", run_literal, &passes[0], nullptr});
      for (uint32_t k = 1; k < g_kernel_count; k++) {
        names.push_back(std::string("kernel_") + g_kernels[k].name);
        terms.push_back({names.back().c_str(), run_kernel, &alone[k - 1], nullptr});
      }
#if BENCH_X86
      KernelContext floor{wide ? g_floor.to16 : g_floor.to8, block, out.at, samples};
      terms.push_back({"floor", run_kernel, &floor, nullptr});
      KernelContext copy16{copy_sse2, block, dest.at, samples};
      terms.push_back({"memcpy_sse2", run_kernel, &copy16, nullptr});
#endif
#if CAPTURE_BENCH_SWR
      uint8_t* swr_ring = (uint8_t*)TVO_mem_alloc_lock(CAPTURE_RING_BYTES);
      memset(swr_ring, 0x55, CAPTURE_RING_BYTES);
      SwrContextBench swr{swr_make(f.flags),
                          swr_ring,
                          k_start_offset,
                          block,
                          samples,
                          wide ? 2u : 1u,
                          (f.flags & FORMAT_STEREO) ? 2u : 1u};
      if (swr.swr) terms.push_back({"swr", run_swr, &swr, nullptr});
#endif
      PairedResult r = paired_run(terms, k_batches, k_batch_ns);
      json_item_start();
      fprintf(g_out, "\"format\": \"%s\", \"samples\": %u, ", f.name, samples);
      json_terms(terms, r, {{"over_floor", "floor"}, {"over_cpy16", "memcpy_sse2"}});
      fprintf(g_out, "}");
      g_convert = g_kernels[g_kernel_count - 1];
#if CAPTURE_BENCH_SWR
      if (swr.swr) swr_free(&swr.swr);
      TVO_mem_free_lock(swr_ring);
#endif
      free(dest.base);
      free(out.base);
      bench_ring_driver_free(d);
      zrn_driver_destroy(driver);
    }
  }
  fprintf(g_out, "\n  ]");
}

// Input offsets 0 to 28 bytes past a 64-byte line, times ring positions at
// several distances into a line, for 2048-sample blocks; every cell is its
// own paired run against memcpy of that very input.
void sweep(void) {
  const uint32_t samples = 2048;
  const uint32_t ring_offsets[] = {0, 6, 32, 46};
  fprintf(g_out, ",\n  \"sweep\": [");
  g_first_item = true;
  for (uint32_t flags : {(uint32_t)(FORMAT_16BIT | FORMAT_STEREO), (uint32_t)FORMAT_STEREO}) {
    // The shipped form and SSE2 (the forms after the scalar one).
    std::vector<std::vector<double>> pooled(g_kernel_count);
    std::vector<std::vector<double>> cells(g_kernel_count);
    uint32_t kept = 0, slow = 0;
    for (uint32_t in_offset = 0; in_offset <= 28; in_offset += 4) {
      Area in = area_make(samples * 4, 64, in_offset);
      int32_t* block = (int32_t*)in.at;
      bench_fill_block(block, samples, samples);
      Area dest = area_make(samples * 4 + 8192, 4096, ((uintptr_t)block + 2048) & 4095);
      for (uint32_t ring_offset : ring_offsets) {
        CaptureDriver* d = bench_ring_driver(flags, block, samples);
        d->read_pos = d->write_pos = d->ring_base + 4096 + ring_offset;
        CopyContext copy{dest.at, block, samples * 4u};
        std::vector<PassContext> passes;
        for (uint32_t k = 1; k < g_kernel_count; k++) passes.push_back({d, g_kernels[k]});
        std::vector<PairedTerm> terms{{"memcpy", run_copy, &copy, nullptr}};
        for (PassContext& p : passes) terms.push_back({p.kernels.name, run_pass, &p, nullptr});
        PairedResult r = paired_run(terms, k_sweep_batches, k_batch_ns);
        kept += (uint32_t)r.batch_ns[0].size();
        slow += r.slow_batches;
        for (size_t t = 1; t < terms.size(); t++) {
          std::vector<double> ratios = batch_ratios(r, t, 0);
          cells[t].push_back(spread_of(ratios).p50);
          pooled[t].insert(pooled[t].end(), ratios.begin(), ratios.end());
        }
        bench_ring_driver_free(d);
      }
      free(dest.base);
      free(in.base);
    }
    for (uint32_t t = 1; t < g_kernel_count; t++) {
      Spread c = spread_of(cells[t]);
      double lo = cells[t][0], hi = cells[t][0];
      for (double v : cells[t]) lo = v < lo ? v : lo, hi = v > hi ? v : hi;
      json_item_start();
      fprintf(g_out, "\"format\": \"%s\", \"samples\": %u, \"kernel\": \"%s\", \"cells\": %zu, ",
              (flags & FORMAT_16BIT) ? "16s" : "8s", samples, g_kernels[t].name, cells[t].size());
      json_spread("pooled", spread_of(pooled[t]));
      fprintf(g_out, ", ");
      json_spread("cell_medians", c);
      fprintf(g_out,
              ", \"best_cell\": %.4f, \"worst_cell\": %.4f, \"batches_kept\": %u, "
              "\"batches_slow\": %u}",
              lo, hi, kept, slow);
    }
  }
  fprintf(g_out, "\n  ]");
  g_convert = g_kernels[g_kernel_count - 1];
}

// At the host's cadence a block comes every 21 ms (1024 frames at 48 kHz)
// and the ring lines it fills have long left the caches; the input, just
// mixed, is hot. Each call starts with its destination's lines evicted.
void cold_rows(void) {
  fprintf(g_out, ",\n  \"cold\": [");
  g_first_item = true;
#if BENCH_X86
  const uint32_t samples = 2048;
  for (uint32_t flags : {(uint32_t)(FORMAT_16BIT | FORMAT_STEREO), (uint32_t)FORMAT_STEREO}) {
    ZrnDriver* driver = zrn_driver_create(48000, flags, samples * 4);
    int32_t* block = zrn_driver_build_buffer(driver);
    bench_fill_block(block, samples, samples);
    CaptureDriver* d = bench_ring_driver(flags, block, samples);
    d->read_pos = d->write_pos = d->ring_base + k_start_offset;
    Area hot = area_make(samples * 4 + 8192, 4096, ((uintptr_t)block + 2048) & 4095);
    Area cold = area_make(samples * 4 + 8192, 4096, ((uintptr_t)block + 2048) & 4095);
    CopyContext hot_copy{hot.at, block, samples * 4u};
    CopyContext cold_copy_ctx{cold.at, block, samples * 4u};
    PassContext shipped{d, g_kernels[g_kernel_count - 1]};
    PassContext sse2{d, g_kernels[g_kernel_count > 1 ? 1 : 0]};
    // The pass with the floor loop as its conversion: the same ring lines
    // written, with none of the work (the bytes are not the rule's).
    PassContext floor_pass{d, {"floor", g_floor.to16, g_floor.to8}};
    // memcpy with plain vector stores, where the C library's may use string
    // moves that write whole lines without reading them first.
    KernelContext cold_vector_copy{copy_sse2, block, cold.at, samples};
    // Every term timed call by call, so that the clock's cost falls on all alike.
    auto nothing = [](void*) {};
    auto cold_kernel_out = [](void* c) {
      KernelContext* k = (KernelContext*)c;
      flush_lines(k->out, k->count * 4u);
    };
    std::vector<PairedTerm> terms{
        {"memcpy", run_copy, &hot_copy, nothing},
        {"memcpy_cold", run_copy, &cold_copy_ctx, cold_copy},
        {"pass_cold", run_pass, &shipped, cold_ring},
    };
    if (g_kernel_count > 2) terms.push_back({"pass_sse2_cold", run_pass, &sse2, cold_ring});
    terms.push_back({"pass_hot", run_pass, &shipped, nothing});
    terms.push_back({"floor_pass_cold", run_pass, &floor_pass, cold_ring});
    terms.push_back({"floor_pass_hot", run_pass, &floor_pass, nothing});
    terms.push_back({"cpy16_cold", run_kernel, &cold_vector_copy, cold_kernel_out});
    PairedResult r = paired_run(terms, k_cold_batches, k_batch_ns);
    json_item_start();
    fprintf(g_out, "\"format\": \"%s\", \"samples\": %u, \"kernel\": \"%s\", ",
            (flags & FORMAT_16BIT) ? "16s" : "8s", samples, shipped.kernels.name);
    json_terms(terms, r);
    fprintf(g_out, ", ");
    json_spread("pass_cold_over_memcpy_cold", spread_of(batch_ratios(r, 2, 1)));
    fprintf(g_out, "}");
    g_convert = g_kernels[g_kernel_count - 1];
    free(hot.base);
    free(cold.base);
    bench_ring_driver_free(d);
    zrn_driver_destroy(driver);
  }
#endif
  fprintf(g_out, "\n  ]");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: convert_bench OUT.json\n");
    return 2;
  }
  g_out = fopen(argv[1], "w");
  if (!g_out) {
    fprintf(stderr, "convert_bench: cannot write %s\n", argv[1]);
    return 2;
  }
  g_kernel_count = convert_kernels_available(&g_kernels);
  ConvertKernels shipped = g_convert;
#if defined(_WIN32)
  const char* target = "win32 (i686, clang against mingw-w64), under wine";
#elif defined(__x86_64__)
  const char* target = "native (x86-64)";
#else
  const char* target = "native";
#endif
  fprintf(g_out, "{\n  \"target\": \"%s\", \"pointer_bits\": %u, \"shipped\": \"%s\",\n", target,
          (unsigned)(sizeof(void*) * 8), shipped.name);
  fprintf(g_out, "  \"kernels\": [");
  for (uint32_t k = 0; k < g_kernel_count; k++)
    fprintf(g_out, "%s\"%s\"", k ? ", " : "", g_kernels[k].name);
  fprintf(g_out, "], \"clang\": %d, \"swr\": %d,\n", CAPTURE_BENCH_CLANG, CAPTURE_BENCH_SWR);
  // The machine as cpuid names it, never a guess.
  CpuInfo cpu = cpu_info();
  fprintf(g_out,
          "  \"cpu\": {\"vendor\": \"%s\", \"brand\": \"%s\", \"family\": %u, \"model\": %u, "
          "\"stepping\": %u, \"hypervisor\": \"%s\", \"extensions\": \"%s\", "
          "\"ymm_saved\": %d, \"zmm_saved\": %d},\n",
          json_text(cpu.vendor).c_str(), json_text(cpu.brand).c_str(), cpu.family, cpu.model,
          cpu.stepping, json_text(cpu.hypervisor).c_str(), cpu.extensions.c_str(), cpu.ymm_saved,
          cpu.zmm_saved);
  fprintf(stderr,
          "convert_bench: %s: cpuid: %s \"%s\", family %u (0x%x) model %u (0x%x) stepping %u%s%s; "
          "%s\n",
          target, cpu.vendor.c_str(), cpu.brand.c_str(), cpu.family, cpu.family, cpu.model,
          cpu.model, cpu.stepping, cpu.hypervisor.empty() ? "" : ", under hypervisor ",
          cpu.hypervisor.c_str(), cpu.extensions.c_str());
#if BENCH_X86
  g_floor = widest_floor(cpu);
  fprintf(g_out, "  \"floor\": \"%s\", \"probe_at_start\": %.3f,\n", g_floor.name, store_probe());
  if (cpu.avx512bw)
    fprintf(g_out,
            "  \"pipes\": {\"shift\": %.3f, \"narrow\": %.3f, \"pair\": %.3f, \"pack\": %.3f, "
            "\"permute\": %.3f},\n",
            best_of_three(ticks_shift512), best_of_three(ticks_narrow512),
            best_of_three(ticks_pair512), best_of_three(ticks_pack512),
            best_of_three(ticks_permute512));
#endif
  fprintf(stderr, "convert_bench: %s: paired rows\n", target);
  main_rows();
  fprintf(stderr, "convert_bench: %s: alignment sweep\n", target);
  sweep();
  fprintf(stderr, "convert_bench: %s: cold ring\n", target);
  cold_rows();
  fprintf(g_out, "\n}\n");
  fclose(g_out);
  return 0;
}
