// The mixing pass: FLT_postmix_process with each conversion form this
// processor has, next to the literal rule, memcpy of the same input and
// libswresample's S32 to S16 / U8, on blocks that move through a 1 MiB ring
// and now and then straddle its end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "bench/bench_support.h"
#include "bench/reference_rule.h"
#include "capture/mix_convert.h"
#include "provider/provider.h"

namespace {

// Where the first block starts in every ring: off the block grid, so that
// one block in each lap round the ring is cut in two at ring_end.
const uint32_t k_start_offset = 64;

enum Method { POSTMIX, REFERENCE, MEMCPY, SWRESAMPLE };

struct Format {
  const char* name;
  uint32_t flags;
};
const Format k_formats[] = {
    {"16m", FORMAT_16BIT}, {"16s", FORMAT_16BIT | FORMAT_STEREO}, {"8m", 0}, {"8s", FORMAT_STEREO}};
const uint32_t k_block_samples[] = {256, 2048, 16384};

// A plain 1 MiB byte ring for the comparisons that have no capture record.
struct ByteRing {
  uint8_t* base;
  uint32_t pos;
};

ByteRing byte_ring_make(void) {
  ByteRing r{(uint8_t*)TVO_mem_alloc_lock(CAPTURE_RING_BYTES), k_start_offset};
  memset(r.base, 0x55, CAPTURE_RING_BYTES);
  return r;
}

// Splits `bytes` at the ring's end, as the pass does: fn(dest, bytes, offset
// into the block) for each piece, then moves on.
template <typename Fn>
void byte_ring_put(ByteRing* r, uint32_t bytes, Fn fn) {
  uint32_t first = CAPTURE_RING_BYTES - r->pos < bytes ? CAPTURE_RING_BYTES - r->pos : bytes;
  fn(r->base + r->pos, first, 0u);
  if (first < bytes) fn(r->base, bytes - first, first);
  r->pos = (r->pos + bytes) % CAPTURE_RING_BYTES;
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

void bm_convert(benchmark::State& state, Method method, Format format, uint32_t samples,
                const ConvertKernels* kernel) {
  // The host's own build buffer, with the alignment the host gives it.
  ZrnDriver* driver = zrn_driver_create(48000, format.flags, samples * 4);
  int32_t* block = zrn_driver_build_buffer(driver);
  bench_fill_block(block, samples, samples);
  uint32_t sample_bytes = (format.flags & FORMAT_16BIT) ? 2 : 1;
  uint32_t channels = (format.flags & FORMAT_STEREO) ? 2 : 1;

  if (method == POSTMIX || method == REFERENCE) {
    CaptureDriver* d = bench_ring_driver(format.flags, block, samples);
    d->read_pos = d->write_pos = d->ring_base + k_start_offset;
    ConvertKernels shipped = g_convert;
    if (kernel) g_convert = *kernel;
    for (auto _ : state) {
      if (method == POSTMIX) {
        FLT_postmix_process(d);
      } else {
        reference_postmix(d);
      }
      bench_ring_drain(d);
    }
    if (kernel && kernel->to16 == shipped.to16) state.SetLabel("shipped");
    g_convert = shipped;
    bench_ring_driver_free(d);
  } else if (method == MEMCPY) {
    // The best case for memcpy: a destination that stays in cache, with the
    // source's alignment and 2 KiB away from it modulo 4 KiB, where no
    // processor's copy trips over addresses that look alike.
    uint8_t* dest_area = (uint8_t*)aligned_alloc(4096, samples * 4 + 8192);
    uint8_t* dest = dest_area + (((uintptr_t)block + 2048) & 4095);
    memset(dest, 0, samples * 4);
    for (auto _ : state) {
      memcpy(dest, block, samples * 4);
      benchmark::ClobberMemory();
    }
    free(dest_area);
  } else {
    SwrContext* swr = swr_make(format.flags);
    if (!swr) {
      state.SkipWithError("libswresample would not set up");
      zrn_driver_destroy(driver);
      return;
    }
    ByteRing r = byte_ring_make();
    uint32_t frame_out = sample_bytes * channels;
    int converted = 0;
    for (auto _ : state) {
      byte_ring_put(&r, samples * sample_bytes, [&](uint8_t* dest, uint32_t n, uint32_t at) {
        const uint8_t* in = (const uint8_t*)(block + at / sample_bytes);
        converted += swr_convert(swr, &dest, (int)(n / frame_out), &in, (int)(n / frame_out));
      });
    }
    if ((uint64_t)converted * channels != (uint64_t)state.iterations() * samples)
      state.SkipWithError("libswresample converted fewer samples than given");
    TVO_mem_free_lock(r.base);
    swr_free(&swr);
  }
  zrn_driver_destroy(driver);
  state.SetItemsProcessed((int64_t)state.iterations() * samples);
  state.SetBytesProcessed((int64_t)state.iterations() * samples * 4);
}

int register_convert(void) {
  const ConvertKernels* kernels;
  uint32_t kernel_count = convert_kernels_available(&kernels);
  for (const Format& f : k_formats) {
    for (uint32_t samples : k_block_samples) {
      std::string prefix = std::string("convert/") + f.name + "/" + std::to_string(samples) + "/";
      auto add = [&](const std::string& what, Method m, const ConvertKernels* k) {
        benchmark::RegisterBenchmark((prefix + what).c_str(), bm_convert, m, f, samples, k)
            ->MinTime(0.1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
      };
      for (uint32_t k = 0; k < kernel_count; k++)
        add(std::string("postmix_") + kernels[k].name, POSTMIX, &kernels[k]);
      add("reference", REFERENCE, nullptr);
      add("memcpy", MEMCPY, nullptr);
      add("swresample", SWRESAMPLE, nullptr);
    }
  }
  return 0;
}

const int g_registered = register_convert();

}  // namespace
