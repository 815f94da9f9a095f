// Capacity: how many drivers at 48 kHz 16-bit stereo record in real time
// through the stand-in host with nothing dropped, and how many times faster
// than real time one driver can be mixed before its ring starts to drop.
//
// A trial records, then compares each file's frames (read by libsndfile)
// with the frames the host mixed. The ring holds 5.46 s of 16-bit stereo at
// 48 kHz, so a real-time trial runs longer than that: a shorter one could
// never drop, whatever the writers did.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "bench/writer_load.h"
#include "capture/capture_io.h"

namespace {

const double k_bytes_per_second = 48000.0 * 4;  // 16-bit stereo
const double k_realtime_seconds = 8;
const double k_speed_wall_seconds = 2.5;  // about eight writer wake-ups

struct Trial {
  bool opened;           // every driver opened and the mixer started
  uint64_t dropped;      // frames mixed but not in a file, over all drivers
  double late_seconds;   // how far the mixer ended behind the audio it was asked for
  double peak_fill;      // fullest any ring got, as a share of the ring
  uint32_t short_files;  // files holding fewer frames than were mixed for them
  double cpu_cores;      // the process's CPU time over the trial's wall time
};

double cpu_seconds(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

Trial run_trial(const ZrnFilter* filter, uint32_t drivers, double speed, double audio_seconds) {
  Trial t{false, 0, 0, 0, 0, 0};
  WriterLoad load;
  uint64_t frames = (uint64_t)(audio_seconds * 48000);
  double cpu0 = cpu_seconds();
  uint64_t t0 = bench_now_ns();
  t.opened = writer_load_start(&load, filter, "cap", drivers, speed, frames);
  uint32_t peak = 0;
  while (t.opened && !zrn_mixer_done(load.mixer)) {
    usleep(20 * 1000);
    uint32_t fill = writer_load_fullest_ring(&load);
    if (fill > peak) peak = fill;
  }
  double wall = (double)(bench_now_ns() - t0) * 1e-9;
  t.cpu_cores = (cpu_seconds() - cpu0) / wall;
  WriterResult r = writer_load_finish(&load);
  for (size_t i = 0; i < r.mixed_frames.size(); i++) {
    int64_t in_file = r.file_frames[i] < 0 ? 0 : r.file_frames[i];
    if ((uint64_t)in_file < r.mixed_frames[i]) {
      t.dropped += r.mixed_frames[i] - in_file;
      t.short_files++;
    }
  }
  t.late_seconds = wall - audio_seconds / speed;
  t.peak_fill = (double)peak / CAPTURE_RING_BYTES;
  return t;
}

// Real time holds when nothing was dropped and the mixer kept to the clock
// (opening the drivers and one pass of slack allowed).
bool realtime_ok(const Trial& t) { return t.opened && t.dropped == 0 && t.late_seconds < 0.5; }

uint32_t max_drivers(void) {
  const char* s = getenv("CAPTURE_BENCH_MAX_DRIVERS");
  int n = s ? atoi(s) : 0;
  return n > 0 ? (uint32_t)n : 4096;
}

// Doubles from 256 while trials hold, up to the ceiling (4096 unless
// CAPTURE_BENCH_MAX_DRIVERS says otherwise; high enough to fail here), then
// halves the gap between the last count that held and the first that did
// not, to within an eighth.
void bm_capacity_drivers(benchmark::State& state) {
  const ZrnFilter* filter = bench_filter();
  if (!filter) {
    state.SkipWithError("the module did not load");
    return;
  }
  uint32_t ceiling = max_drivers();
  uint32_t good = 0, bad = 0;
  Trial at_good{}, at_bad{};
  for (auto _ : state) {
    for (uint32_t n = 256 < ceiling ? 256 : ceiling;; n = n * 2 < ceiling ? n * 2 : ceiling) {
      Trial t = run_trial(filter, n, 1.0, k_realtime_seconds);
      if (!realtime_ok(t)) {
        bad = n;
        at_bad = t;
        break;
      }
      good = n;
      at_good = t;
      if (n == ceiling) break;
    }
    while (bad && bad - good > (bad / 8 > 1 ? bad / 8 : 1)) {
      uint32_t mid = (good + bad) / 2;
      Trial t = run_trial(filter, mid, 1.0, k_realtime_seconds);
      if (realtime_ok(t)) {
        good = mid;
        at_good = t;
      } else {
        bad = mid;
        at_bad = t;
      }
    }
  }
  state.counters["drivers_realtime"] = good;
  state.counters["first_failing"] = bad;  // 0: none failed up to the ceiling
  state.counters["ceiling"] = ceiling;
  state.counters["peak_ring_fill"] = at_good.peak_fill;
  state.counters["late_seconds"] = at_good.late_seconds;
  state.counters["cpu_cores"] = at_good.cpu_cores;
  // What the first failing count ran into.
  state.counters["bad_opened"] = at_bad.opened;
  state.counters["bad_dropped_frames"] = (double)at_bad.dropped;
  state.counters["bad_short_files"] = at_bad.short_files;
  state.counters["bad_late_seconds"] = at_bad.late_seconds;
  state.counters["bad_peak_ring_fill"] = at_bad.peak_fill;
  state.counters["bad_cpu_cores"] = at_bad.cpu_cores;
}

// Bisects the speed between one that keeps every frame and one that drops.
void bm_capacity_speed(benchmark::State& state) {
  const ZrnFilter* filter = bench_filter();
  if (!filter) {
    state.SkipWithError("the module did not load");
    return;
  }
  double good = 1, bad = 64;
  for (auto _ : state) {
    if (run_trial(filter, 1, bad, bad * k_speed_wall_seconds).dropped == 0) {
      good = bad;
      bad = 0;
      break;
    }
    while (bad - good > 0.25) {
      double mid = (good + bad) / 2;
      Trial t = run_trial(filter, 1, mid, mid * k_speed_wall_seconds);
      if (t.opened && t.dropped == 0) {
        good = mid;
      } else {
        bad = mid;
      }
    }
  }
  state.counters["speed_kept"] = good;
  state.counters["speed_dropped"] = bad;
  // The ring's whole room over what arrives between two wake-ups.
  state.counters["speed_ring_bound"] =
      (CAPTURE_RING_BYTES - RING_GAP_BYTES) / (k_bytes_per_second * IO_POLL_MS / 1000.0);
}

BENCHMARK(bm_capacity_drivers)
    ->Name("capacity/drivers")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(bm_capacity_speed)
    ->Name("capacity/speed")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond);

}  // namespace
