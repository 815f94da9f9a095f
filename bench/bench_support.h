// What the benchmarks share: hand-built capture records, mixed test blocks,
// the scratch folder for real files, and the shipped module loaded through
// the stand-in host. The rings, blocks and clock (bench_ring.cpp) build for
// every target; the files and the module (bench_support.cpp) only natively.
#pragma once

#include <stdint.h>

#include <string>

#include "capture/capture_driver.h"
#include "host/zrn32.h"

// A capture record with a ring from the host's allocator and no file or
// writer thread: the caller drives both ends of the ring. `block` holds
// `samples` mixed samples and stays the caller's. The bench writes every
// ring page once unless `fresh`, which leaves the ring as the allocator
// gave it, as the module's open does.
CaptureDriver* bench_ring_driver(uint32_t format_flags, int32_t* block, uint32_t samples,
                                 bool fresh = false);
void bench_ring_driver_free(CaptureDriver* d);

// The disk took everything: read_pos catches up with write_pos, so the next
// block finds the whole ring free and lands where the last one ended.
inline void bench_ring_drain(CaptureDriver* d) {
  ring_store_release(&d->read_pos, ring_load_acquire(&d->write_pos));
}

// Mixed samples spread over the whole 32-bit range, about one in eight
// beyond full scale, so that both clamps are taken.
void bench_fill_block(int32_t* out, uint32_t samples, uint32_t seed);

// A ZrnSourceFn that costs next to nothing, so that the host's mixer thread
// spends its time in the filter and not in making signals.
void bench_cheap_source(void* context, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                        uint32_t samples, uint32_t channels);

// `name` inside the folder for real files: $CAPTURE_BENCH_DIR, else
// ./bench_files. The folder is created when missing.
std::string bench_scratch_path(const std::string& name);

// The filter of the shipped module, loaded once through the stand-in host as
// a real host loads it; null (with the reason on stderr) when it cannot load.
const ZrnFilter* bench_filter(void);

// Opens the filter on `driver` writing to `path`; null when the open fails.
CaptureDriver* bench_open(const ZrnFilter* filter, ZrnDriver* driver, const std::string& path);

// Frames in a WAV file as libsndfile reads it; -1 when it cannot be read.
int64_t bench_file_frames(const std::string& path);

// Nanoseconds on the steady clock.
uint64_t bench_now_ns(void);
