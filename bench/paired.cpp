/*
 * Times competing pieces of work side by side and reduces the timings to percentiles and ratios.
 * paired_run first fixes a call count per term, then runs the batches, reading the store probe
 * before each one, and only afterwards decides from all the probes which batches to keep. A batch
 * is kept or dropped for every term at once, so index i means the same batch in each term's list,
 * and batch_ratios relies on that.
 */
#include "bench/paired.h"

#include <math.h>

#include <algorithm>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "bench/bench_support.h"

// Times `calls` calls of the term, in ns for all of them.
static double time_calls(const PairedTerm& t, uint32_t calls) {
  if (!t.prepare) {
    uint64_t t0 = bench_now_ns();
    for (uint32_t i = 0; i < calls; i++) t.run(t.context);
    return (double)(bench_now_ns() - t0);
  }
  double sum = 0;
  for (uint32_t i = 0; i < calls; i++) {
    t.prepare(t.context);
    uint64_t t0 = bench_now_ns();
    t.run(t.context);
    sum += (double)(bench_now_ns() - t0);
  }
  return sum;
}

// Doubles the calls until they take a quarter of the target, then scales up.
static uint32_t calls_for(const PairedTerm& t, double batch_ns) {
  uint32_t calls = 1;
  for (;;) {
    double ns = time_calls(t, calls);
    if (ns >= batch_ns / 4 || calls >= (1u << 20)) {
      // The floor of 1 ns avoids dividing by zero when the clock saw no time pass. With a 1000 ns
      // target and 10 ns a call, doubling stops at 32 calls (320 ns, past 250) and 100 are wanted.
      double per = ns > 0 ? ns / calls : 1;
      double want = ceil(batch_ns / per);
      return want < 1 ? 1 : want > (1u << 20) ? (1u << 20) : (uint32_t)want;
    }
    calls *= 2;
  }
}

double store_probe(void) {
#if defined(__x86_64__) || defined(__i386__)
  static volatile uint64_t lines[64];  // 512 bytes: stays in the first level cache
  const uint32_t turns = 256;          // 8 stores a turn
  double best = 0;
  // An interruption can only lower the rate, so the highest attempt is kept.
  for (int attempt = 0; attempt < 5; attempt++) {
    uint64_t t0 = __rdtsc();
    for (uint32_t i = 0; i < turns; i++) {
      volatile uint64_t* p = lines + (i & 7) * 8;
      p[0] = i;
      p[1] = i;
      p[2] = i;
      p[3] = i;
      p[4] = i;
      p[5] = i;
      p[6] = i;
      p[7] = i;
    }
    uint64_t ticks = __rdtsc() - t0;
    double rate = ticks ? (double)(turns * 8) / (double)ticks : 0;
    best = rate > best ? rate : best;
  }
  return best;
#else
  return 0;
#endif
}

PairedResult paired_run(const std::vector<PairedTerm>& terms, uint32_t batches, double batch_ns) {
  size_t n = terms.size();
  std::vector<uint32_t> calls(n);
  for (size_t t = 0; t < n; t++) calls[t] = calls_for(terms[t], batch_ns);
  std::vector<std::vector<double>> all(n);
  std::vector<double> probes;
  for (uint32_t b = 0; b <= batches; b++) {
    double probe = store_probe();
    for (size_t j = 0; j < n; j++) {
      // With three terms, batch 1 runs them in the order 1, 2, 0.
      size_t t = (b + j) % n;
      double ns = time_calls(terms[t], calls[t]) / calls[t];
      if (b > 0) all[t].push_back(ns);
    }
    if (b > 0) probes.push_back(probe);
  }
  std::vector<double> sorted = probes;
  std::sort(sorted.begin(), sorted.end());
  // With 20 probes this picks index 17, the third highest, so one or two freak readings do not set
  // the level.
  double level = sorted.empty() ? 0 : sorted[(size_t)(0.9 * (double)(sorted.size() - 1) + 0.5)];
  PairedResult r;
  r.batch_ns.assign(n, std::vector<double>());
  r.slow_batches = 0;
  std::vector<double> fast, slow;
  for (size_t b = 0; b < probes.size(); b++) {
    // Off x86 every probe and the level are 0, so nothing is below it and all batches stay.
    if (probes[b] < 0.9 * level) {
      r.slow_batches++;
      slow.push_back(probes[b]);
      continue;
    }
    fast.push_back(probes[b]);
    for (size_t t = 0; t < n; t++) r.batch_ns[t].push_back(all[t][b]);
  }
  r.probe_fast = spread_of(fast).p50;
  r.probe_slow = spread_of(slow).p50;
  return r;
}

// Takes a copy, so sorting leaves the caller's batch order intact.
Spread spread_of(std::vector<double> v) {
  if (v.empty()) return Spread{0, 0, 0};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[(size_t)(q * (double)(v.size() - 1) + 0.5)]; };
  return Spread{at(0.1), at(0.5), at(0.9)};
}

std::vector<double> batch_ratios(const PairedResult& r, size_t a, size_t b) {
  std::vector<double> out;
  for (size_t i = 0; i < r.batch_ns[a].size(); i++)
    out.push_back(r.batch_ns[a][i] / r.batch_ns[b][i]);
  return out;
}

double median_ns(const PairedResult& r, size_t term) { return spread_of(r.batch_ns[term]).p50; }
