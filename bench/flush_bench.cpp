// The disk path: flush_capture_ring draining a full ring into a real file,
// next to one write() of the same bytes into the same folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench/bench_support.h"
#include "capture/capture_io.h"
#include "capture/wave_header.h"

namespace {

const uint32_t k_full_bytes = CAPTURE_RING_BYTES - RING_GAP_BYTES;

// Each iteration starts a fresh file, as an open does, and fills the ring to
// the brim; only the flush itself is timed. The start moves on each time,
// so the waiting bytes wrap at ring_end in most iterations.
void bm_flush_ring(benchmark::State& state) {
  std::string path = bench_scratch_path("flush_ring.wav");
  CaptureDriver* d = bench_ring_driver(FORMAT_16BIT | FORMAT_STEREO, nullptr, 0);
  uint32_t start = 0;
  for (auto _ : state) {
    d->file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (d->file == INVALID_HANDLE_VALUE || !write_wave_header(d)) {
      state.SkipWithError("cannot create the file");
      break;
    }
    d->data_bytes = 0;
    d->read_pos = d->ring_base + start;
    d->write_pos = ring_advance(d, d->read_pos, k_full_bytes);
    uint64_t t0 = bench_now_ns();
    flush_capture_ring(d);
    uint64_t t1 = bench_now_ns();
    state.SetIterationTime((double)(t1 - t0) * 1e-9);
    CloseHandle(d->file);
    if (d->data_bytes != k_full_bytes) {
      state.SkipWithError("the flush wrote fewer bytes than the ring held");
      break;
    }
    start = (start + 3 * FLUSH_CHUNK_BYTES + 4096) % CAPTURE_RING_BYTES;
  }
  d->file = INVALID_HANDLE_VALUE;
  bench_ring_driver_free(d);
  unlink(path.c_str());
  state.SetBytesProcessed((int64_t)state.iterations() * k_full_bytes);
}

// The same bytes from the same ring storage with plain write() calls, after
// `header` bytes (0, or the 44 of the capture file) in pieces of at most
// `piece` bytes (0: one write). The variants past the plain single write
// show where the flush's time goes.
void bm_flush_write(benchmark::State& state, uint32_t header, uint32_t piece) {
  std::string path = bench_scratch_path("flush_write.raw");
  CaptureDriver* d = bench_ring_driver(FORMAT_16BIT | FORMAT_STEREO, nullptr, 0);
  uint32_t step = piece ? piece : k_full_bytes;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || (header && write(fd, d->ring_base, header) != (ssize_t)header)) {
      state.SkipWithError("cannot create the file");
      break;
    }
    bool short_write = false;
    uint64_t t0 = bench_now_ns();
    for (uint32_t at = 0; at < k_full_bytes; at += step) {
      uint32_t k = k_full_bytes - at < step ? k_full_bytes - at : step;
      short_write |= write(fd, d->ring_base + at, k) != (ssize_t)k;
    }
    uint64_t t1 = bench_now_ns();
    state.SetIterationTime((double)(t1 - t0) * 1e-9);
    close(fd);
    if (short_write) {
      state.SkipWithError("write() fell short");
      break;
    }
  }
  bench_ring_driver_free(d);
  unlink(path.c_str());
  state.SetBytesProcessed((int64_t)state.iterations() * k_full_bytes);
}

void add_flush(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->MinTime(0.3)->Repetitions(3)->ReportAggregatesOnly(true);
}

int register_flush(void) {
  add_flush(benchmark::RegisterBenchmark("flush/ring", bm_flush_ring));
  add_flush(benchmark::RegisterBenchmark("flush/write", bm_flush_write, 0u, 0u));
  add_flush(benchmark::RegisterBenchmark("flush/write_after_header", bm_flush_write,
                                         WAVE_HEADER_BYTES, 0u));
  add_flush(benchmark::RegisterBenchmark("flush/pieces", bm_flush_write, 0u, FLUSH_CHUNK_BYTES));
  add_flush(benchmark::RegisterBenchmark("flush/pieces_after_header", bm_flush_write,
                                         WAVE_HEADER_BYTES, FLUSH_CHUNK_BYTES));
  return 0;
}

const int g_registered = register_flush();

}  // namespace
