// The mixer under load: every FLT_postmix_process the stand-in host's mixer
// thread makes, timed call by call, while it feeds drivers whose writer
// threads flush those very rings into real files ("loaded"), next to the
// same mixer feeding the same number of rings that no writer reads, drained
// after each timed call ("idle"). Each comes twice: with fresh rings (the
// first lap of rings just allocated, as every recording and every part
// starts) and with warm ones (every ring page written before the timed
// calls). The mixer thread's page faults are counted call by call, so that
// the table can say which of the slow calls faulted. The four phases
// alternate in rounds, so that whatever else the machine does falls on all
// alike; the whole is run once on every core and once with the process
// pinned to two cores.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "bench/bench_support.h"
#include "bench/writer_load.h"
#include "platform/kernel_faults.h"

namespace {

const uint32_t k_drivers = 12;
const double k_speed = 10;           // well inside what one ring takes (about 18)
const double k_phase_seconds = 0.5;  // under one lap: 1 MiB at 10 x 192 kB/s is 0.55 s
// A warm loaded phase drops this much first: more than one lap of the ring,
// so that every page the kept calls write has been written before.
const double k_warm_skip_seconds = 0.7;
const int k_rounds = 9;
const uint32_t k_build_bytes = 1024 * 2 * 4;  // as writer_load's drivers

// One timed call: its time, and the page faults the mixer thread took and
// the times it was switched off its core during it.
struct Call {
  uint32_t ns;
  uint32_t faults;
  uint32_t switches;
};

// What the timing wrapper sees; only the mixer thread writes it while a
// phase runs, the main thread reads it after the mixer has been joined.
FltPostmixProcessFn g_real_postmix;
std::vector<Call>* g_calls;
bool g_drain;                    // idle rings: nobody else reads them
std::atomic<size_t> g_count{0};  // calls timed so far; the main thread reads it

// The calling thread's page faults (minor and major) and context switches
// (given up and taken away) so far.
void thread_counts(uint64_t* faults, uint64_t* switches) {
  struct rusage u;
  getrusage(RUSAGE_THREAD, &u);
  *faults = (uint64_t)u.ru_minflt + (uint64_t)u.ru_majflt;
  *switches = (uint64_t)u.ru_nvcsw + (uint64_t)u.ru_nivcsw;
}

// Mixer thread. The counts are read outside the timed span.
void ZRN_CALL timed_postmix(CaptureDriver* d) {
  uint64_t f0, s0, f1, s1;
  thread_counts(&f0, &s0);
  uint64_t t0 = bench_now_ns();
  g_real_postmix(d);
  uint64_t t1 = bench_now_ns();
  thread_counts(&f1, &s1);
  g_calls->push_back(Call{(uint32_t)(t1 - t0), (uint32_t)(f1 - f0), (uint32_t)(s1 - s0)});
  g_count.store(g_calls->size(), std::memory_order_release);
  if (g_drain) bench_ring_drain(d);
}

// One idle phase: hand-built rings with no file or writer thread, mixed by
// the host's mixer at the loaded phase's speed; `fresh`: the rings as the
// host's allocator gave them, else with every page written first.
void idle_phase(const ZrnFilter* filter, bool fresh, std::vector<Call>* out) {
  std::vector<ZrnDriver*> drivers;
  std::vector<CaptureDriver*> rings;
  for (uint32_t i = 0; i < k_drivers; i++) {
    drivers.push_back(zrn_driver_create(48000, FORMAT_16BIT | FORMAT_STEREO, k_build_bytes));
    rings.push_back(bench_ring_driver(FORMAT_16BIT | FORMAT_STEREO,
                                      zrn_driver_build_buffer(drivers.back()), k_build_bytes / 4,
                                      fresh));
  }
  ZrnFilter timed = *filter;
  timed.postmix_process = timed_postmix;
  g_calls = out;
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

// One loaded phase: the drivers opened through the filter (rings from the
// host's allocator), each with its writer thread flushing into a real file.
// `fresh`: every call from the first, all in the rings' first lap; else the
// first 0.7 s (more than a lap, the first flushes) are not kept.
uint64_t loaded_phase(const ZrnFilter* filter, bool fresh, std::vector<Call>* out, bool* ok) {
  ZrnFilter timed = *filter;
  timed.postmix_process = timed_postmix;
  std::vector<Call> all;
  all.reserve(1u << 20);
  g_calls = &all;
  g_drain = false;
  g_count.store(0, std::memory_order_relaxed);
  WriterLoad load;
  uint32_t writes_before = kernel_call_count(KCALL_WRITE_FILE);
  *ok = writer_load_start(&load, &timed, "load", k_drivers, k_speed, 0);
  size_t skip = 0;
  if (!fresh) {
    usleep((useconds_t)(k_warm_skip_seconds * 1e6));
    writes_before = kernel_call_count(KCALL_WRITE_FILE);
    skip = g_count.load(std::memory_order_acquire);
  }
  usleep((useconds_t)(k_phase_seconds * 1e6));
  uint64_t writes = kernel_call_count(KCALL_WRITE_FILE) - writes_before;
  writer_load_finish(&load);
  if (skip < all.size()) out->insert(out->end(), all.begin() + (long)skip, all.end());
  return writes;
}

void report(benchmark::State& state, const std::string& tag, std::vector<Call>* v) {
  if (v->empty()) return;
  std::sort(v->begin(), v->end(), [](const Call& a, const Call& b) { return a.ns < b.ns; });
  size_t n = v->size();
  size_t faulted = 0, slow = 0, slow_faulted = 0, slow_switched = 0;
  for (const Call& c : *v) {
    faulted += c.faults > 0;
    if (c.ns > 10000) {
      slow++;
      slow_faulted += c.faults > 0;
      slow_switched += c.switches > 0;
    }
  }
  state.counters[tag + "_p50_ns"] = (*v)[n / 2].ns;
  state.counters[tag + "_p999_ns"] = (*v)[n * 999 / 1000].ns;
  state.counters[tag + "_max_ns"] = v->back().ns;
  state.counters[tag + "_calls"] = (double)n;
  state.counters[tag + "_faulted_calls"] = (double)faulted;
  state.counters[tag + "_slow_calls"] = (double)slow;  // over 10 us
  state.counters[tag + "_slow_faulted"] = (double)slow_faulted;
  state.counters[tag + "_slow_switched"] = (double)slow_switched;
  state.counters[tag + "_max_faulted"] = v->back().faults > 0;
  state.counters[tag + "_max_switched"] = v->back().switches > 0;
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
  // Every ring its own new mapping, as the first ring of a process is: with
  // glibc's sliding threshold a freed 1 MiB block would otherwise come back
  // from the heap already present, and the rounds after the first would not
  // see a fresh ring at all.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  cpu_set_t all, pinned;
  sched_getaffinity(0, sizeof all, &all);
  bool can_pin = two_cores(&pinned);
  bool ok = true;
  for (auto _ : state) {
    for (int pin = 0; pin < (can_pin ? 2 : 1) && ok; pin++) {
      // Threads started from here on inherit the main thread's processors.
      sched_setaffinity(0, sizeof(cpu_set_t), pin ? &pinned : &all);
      std::vector<Call> idle, loaded, idle_fresh, loaded_fresh;
      for (std::vector<Call>* v : {&idle, &loaded, &idle_fresh, &loaded_fresh})
        v->reserve(1u << 20);
      uint64_t writes = 0;
      for (int round = 0; round < k_rounds && ok; round++) {
        idle_phase(filter, true, &idle_fresh);
        writes += loaded_phase(filter, true, &loaded_fresh, &ok);
        idle_phase(filter, false, &idle);
        writes += loaded_phase(filter, false, &loaded, &ok);
      }
      std::string where = pin ? "two_cores" : "all_cores";
      report(state, where + "_idle_fresh", &idle_fresh);
      report(state, where + "_loaded_fresh", &loaded_fresh);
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
  state.counters["rounds"] = k_rounds;
}

BENCHMARK(bm_mixer_load)
    ->Name("mixer_load")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond);

}  // namespace
