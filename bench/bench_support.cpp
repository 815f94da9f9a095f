#include "bench/bench_support.h"

#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>

#include "provider/provider.h"

CaptureDriver* bench_ring_driver(uint32_t format_flags, int32_t* block, uint32_t samples) {
  CaptureDriver* d = (CaptureDriver*)TVO_mem_alloc_lock(sizeof(CaptureDriver));
  uint8_t* ring = (uint8_t*)TVO_mem_alloc_lock(CAPTURE_RING_BYTES);
  if (!d || !ring) abort();
  memset(d, 0, sizeof *d);
  // Touch every page once, so that no benchmark pays for first faults.
  memset(ring, 0x55, CAPTURE_RING_BYTES);
  d->build_buffer = block;
  d->build_bytes = samples * 4;
  ring_init(d, ring, CAPTURE_RING_BYTES);
  d->sample_rate = 48000;
  d->format_flags = format_flags;
  d->file = INVALID_HANDLE_VALUE;
  return d;
}

void bench_ring_driver_free(CaptureDriver* d) {
  TVO_mem_free_lock(d->ring_base);
  TVO_mem_free_lock(d);
}

void bench_fill_block(int32_t* out, uint32_t samples, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < samples; i++) {
    x = x * 1664525u + 1013904223u;
    // Full scale is 2^26; a shift of 4 leaves 2^27, so some clip each way.
    int shift = (x >> 29) == 0 ? 0 : 5;
    out[i] = (int32_t)x >> shift;
  }
}

void bench_cheap_source(void*, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                        uint32_t samples, uint32_t) {
  uint32_t x = (uint32_t)first_sample * 2654435761u + driver_index;
  for (uint32_t i = 0; i < samples; i++) out[i] = (int32_t)(x += 0x9E3779B9u) >> 6;
}

std::string bench_scratch_path(const std::string& name) {
  const char* dir = getenv("CAPTURE_BENCH_DIR");
  std::string folder = dir && *dir ? dir : "bench_files";
  mkdir(folder.c_str(), 0755);
  return folder + "/" + name;
}

const ZrnFilter* bench_filter(void) {
  static ZrnFilter filter;
  static int state = 0;  // 0 not tried, 1 loaded, -1 failed
  if (state == 0) {
    ZrnModule* module = zrn_module_load(CAPTURE_FILTER_PATH);
    state = module && zrn_filter_bind(zrn_module_provider(module), &filter) ? 1 : -1;
    if (state < 0) fprintf(stderr, "bench: cannot load the module: %s\n", zrn_host_error());
    if (state > 0) filter.startup();
  }
  return state > 0 ? &filter : nullptr;
}

CaptureDriver* bench_open(const ZrnFilter* filter, ZrnDriver* driver, const std::string& path) {
  if (filter->set_provider_preference(filter->filename_token, path.c_str()) == -1) return nullptr;
  CaptureDriver* d = filter->open_driver(zrn_driver_handle(driver), zrn_driver_build_buffer(driver),
                                         zrn_driver_build_bytes(driver));
  if (!d) fprintf(stderr, "bench: open %s: %s\n", path.c_str(), filter->error());
  return d;
}

int64_t bench_file_frames(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return info.frames;
}

uint64_t bench_now_ns(void) {
  return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
