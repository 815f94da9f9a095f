// The mixer under load: every FLT_postmix_process the stand-in host's mixer
// thread makes, timed call by call, while it feeds drivers whose writer
// threads flush those very rings into real files ("loaded"), next to the
// same mixer feeding the same number of rings that no writer reads, drained
// after each timed call ("idle"). Idle and loaded alternate in rounds, so
// that whatever else the machine does falls on both alike; the whole is run
// once on every core and once with the process pinned to two cores.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "bench/bench_support.h"
#include "bench/writer_load.h"
#include "platform/kernel_faults.h"

namespace {

const uint32_t k_drivers = 12;
const double k_speed = 10;  // well inside what one ring takes (about 18)
const double k_phase_seconds = 0.5;
const int k_rounds = 9;
const uint32_t k_build_bytes = 1024 * 2 * 4;  // as writer_load's drivers

// What the timing wrapper sees; only the mixer thread writes it while a
// phase runs, the main thread reads it after the mixer has been joined.
FltPostmixProcessFn g_real_postmix;
std::vector<uint32_t>* g_times;
bool g_drain;                    // idle rings: nobody else reads them
std::atomic<size_t> g_count{0};  // calls timed so far; the main thread reads it

void ZRN_CALL timed_postmix(CaptureDriver* d) {
  uint64_t t0 = bench_now_ns();
  g_real_postmix(d);
  uint64_t t1 = bench_now_ns();
  g_times->push_back((uint32_t)(t1 - t0));
  g_count.store(g_times->size(), std::memory_order_release);
  if (g_drain) bench_ring_drain(d);
}

// One idle phase: hand-built rings with no file or writer thread, mixed by
// the host's mixer at the loaded phase's speed.
void idle_phase(const ZrnFilter* filter, std::vector<uint32_t>* out) {
  std::vector<ZrnDriver*> drivers;
  std::vector<CaptureDriver*> rings;
  for (uint32_t i = 0; i < k_drivers; i++) {
    drivers.push_back(zrn_driver_create(48000, FORMAT_16BIT | FORMAT_STEREO, k_build_bytes));
    rings.push_back(bench_ring_driver(FORMAT_16BIT | FORMAT_STEREO,
                                      zrn_driver_build_buffer(drivers.back()), k_build_bytes / 4));
  }
  ZrnFilter timed = *filter;
  timed.postmix_process = timed_postmix;
  g_times = out;
  g_drain = true;
  ZrnMixConfig config{};
  config.source = bench_cheap_source;
  config.speed = k_speed;
  ZrnMixer* mixer = zrn_mixer_start(&timed, drivers.data(), rings.data(), k_drivers, &config);
  usleep((useconds_t)(k_phase_seconds * 1e6));
  zrn_mixer_stop(mixer);
  zrn_mixer_join(mixer);
  for (uint32_t i = 0; i < k_drivers; i++) {
    bench_ring_driver_free(rings[i]);
    zrn_driver_destroy(drivers[i]);
  }
}

// One loaded phase: the drivers opened through the filter, each with its
// writer thread flushing into a real file. The first 400 ms (rings filling,
// first flushes) are not kept.
uint64_t loaded_phase(const ZrnFilter* filter, std::vector<uint32_t>* out, bool* ok) {
  ZrnFilter timed = *filter;
  timed.postmix_process = timed_postmix;
  std::vector<uint32_t> warm;
  warm.reserve(1u << 20);
  g_times = &warm;
  g_drain = false;
  WriterLoad load;
  *ok = writer_load_start(&load, &timed, "load", k_drivers, k_speed, 0);
  usleep(400 * 1000);
  uint32_t writes_before = kernel_call_count(KCALL_WRITE_FILE);
  size_t skip = g_count.load(std::memory_order_acquire);
  usleep((useconds_t)(k_phase_seconds * 1e6));
  uint64_t writes = kernel_call_count(KCALL_WRITE_FILE) - writes_before;
  writer_load_finish(&load);
  if (skip < warm.size()) out->insert(out->end(), warm.begin() + (long)skip, warm.end());
  return writes;
}

void report(benchmark::State& state, const std::string& tag, std::vector<uint32_t>* v) {
  if (v->empty()) return;
  std::sort(v->begin(), v->end());
  size_t n = v->size();
  state.counters[tag + "_p50_ns"] = (*v)[n / 2];
  state.counters[tag + "_p999_ns"] = (*v)[n * 999 / 1000];
  state.counters[tag + "_max_ns"] = v->back();
  state.counters[tag + "_calls"] = (double)n;
}

// The last two processors this process may run on; false when it has fewer.
bool two_cores(cpu_set_t* set) {
  cpu_set_t all;
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return false;
  CPU_ZERO(set);
  int found = 0;
  for (int c = CPU_SETSIZE - 1; c >= 0 && found < 2; c--) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, set);
      found++;
    }
  }
  return true;
}

void bm_mixer_load(benchmark::State& state) {
  const ZrnFilter* filter = bench_filter();
  if (!filter) {
    state.SkipWithError("the module did not load");
    return;
  }
  g_real_postmix = filter->postmix_process;
  cpu_set_t all, pinned;
  sched_getaffinity(0, sizeof all, &all);
  bool can_pin = two_cores(&pinned);
  bool ok = true;
  for (auto _ : state) {
    for (int pin = 0; pin < (can_pin ? 2 : 1) && ok; pin++) {
      // Threads started from here on inherit the main thread's processors.
      sched_setaffinity(0, sizeof(cpu_set_t), pin ? &pinned : &all);
      std::vector<uint32_t> idle, loaded;
      idle.reserve(1u << 20);
      loaded.reserve(1u << 20);
      uint64_t writes = 0;
      for (int round = 0; round < k_rounds && ok; round++) {
        idle_phase(filter, &idle);
        writes += loaded_phase(filter, &loaded, &ok);
      }
      std::string where = pin ? "two_cores" : "all_cores";
      report(state, where + "_idle", &idle);
      report(state, where + "_loaded", &loaded);
      state.counters[where + "_file_writes"] = (double)writes;
    }
  }
  sched_setaffinity(0, sizeof all, &all);
  if (!ok) state.SkipWithError("the writers could not be started");
  state.counters["drivers"] = k_drivers;
  state.counters["speed"] = k_speed;
  state.counters["timed_seconds"] = k_rounds * k_phase_seconds;
}

BENCHMARK(bm_mixer_load)
    ->Name("mixer_load")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond);

}  // namespace
