// The mixer never waits: how long FLT_postmix_process takes, call by call,
// while other drivers' writer threads flush real files, next to the same
// with no writer running. The two conditions alternate in rounds, so that
// whatever else the machine is doing falls on both alike.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "bench/bench_support.h"
#include "bench/writer_load.h"
#include "platform/kernel_faults.h"

namespace {

const uint32_t k_block_samples = 2048;  // 16-bit stereo, 21 ms at 48 kHz
const uint32_t k_writers = 12;
const double k_writer_speed = 10;  // well inside what one ring takes (about 18)
const double k_phase_seconds = 1.5;
const int k_rounds = 3;

std::atomic<uint64_t> g_written_bytes{0};

void count_write(void*, void*, uint32_t bytes) {
  g_written_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Times back-to-back passes on `d` for `seconds`, draining the ring after
// each so that every pass converts the whole block.
void time_passes(const ZrnFilter* filter, CaptureDriver* d, double seconds,
                 std::vector<uint32_t>* out) {
  uint64_t end = bench_now_ns() + (uint64_t)(seconds * 1e9);
  for (;;) {
    uint64_t t0 = bench_now_ns();
    if (t0 >= end) break;
    filter->postmix_process(d);
    uint64_t t1 = bench_now_ns();
    out->push_back((uint32_t)(t1 - t0));
    bench_ring_drain(d);
  }
}

void report(benchmark::State& state, const char* tag, std::vector<uint32_t>* v) {
  std::sort(v->begin(), v->end());
  size_t n = v->size();
  state.counters[std::string(tag) + "_p50_ns"] = (*v)[n / 2];
  state.counters[std::string(tag) + "_p999_ns"] = (*v)[n * 999 / 1000];
  state.counters[std::string(tag) + "_max_ns"] = v->back();
  state.counters[std::string(tag) + "_calls"] = (double)n;
}

void bm_mixer_wait(benchmark::State& state) {
  const ZrnFilter* filter = bench_filter();
  if (!filter) {
    state.SkipWithError("the module did not load");
    return;
  }
  std::vector<int32_t> block(k_block_samples);
  bench_fill_block(block.data(), k_block_samples, 7);
  CaptureDriver* d = bench_ring_driver(FORMAT_16BIT | FORMAT_STEREO, block.data(), k_block_samples);
  std::vector<uint32_t> idle, busy;
  idle.reserve(32u << 20);
  busy.reserve(32u << 20);
  uint64_t busy_writes = 0;
  bool ok = true;
  for (auto _ : state) {
    for (int round = 0; round < k_rounds && ok; round++) {
      time_passes(filter, d, k_phase_seconds, &idle);
      WriterLoad load;
      ok = writer_load_start(&load, filter, "wait", k_writers, k_writer_speed, 0);
      // Let the rings fill and the first flushes begin before timing.
      usleep(400 * 1000);
      uint32_t writes_before = kernel_call_count(KCALL_WRITE_FILE);
      kernel_set_write_hook(count_write, nullptr);
      if (ok) time_passes(filter, d, k_phase_seconds, &busy);
      kernel_set_write_hook(nullptr, nullptr);
      busy_writes += kernel_call_count(KCALL_WRITE_FILE) - writes_before;
      writer_load_finish(&load);
    }
  }
  bench_ring_driver_free(d);
  if (!ok || idle.empty() || busy.empty()) {
    state.SkipWithError("the writers could not be started");
    return;
  }
  report(state, "idle", &idle);
  report(state, "flushing", &busy);
  state.counters["flushing_file_writes"] = (double)busy_writes;
  state.counters["flushing_written_MB"] = (double)g_written_bytes.load() / 1e6;
  state.counters["flushing_timed_seconds"] = k_rounds * k_phase_seconds;
}

BENCHMARK(bm_mixer_wait)
    ->Name("mixer_wait")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond);

}  // namespace
