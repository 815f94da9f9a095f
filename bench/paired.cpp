#include "bench/paired.h"

#include <math.h>

#include <algorithm>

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
      double per = ns > 0 ? ns / calls : 1;
      double want = ceil(batch_ns / per);
      return want < 1 ? 1 : want > (1u << 20) ? (1u << 20) : (uint32_t)want;
    }
    calls *= 2;
  }
}

PairedResult paired_run(const std::vector<PairedTerm>& terms, uint32_t batches, double batch_ns) {
  size_t n = terms.size();
  std::vector<uint32_t> calls(n);
  for (size_t t = 0; t < n; t++) calls[t] = calls_for(terms[t], batch_ns);
  PairedResult r;
  r.batch_ns.assign(n, std::vector<double>());
  for (uint32_t b = 0; b <= batches; b++) {
    for (size_t j = 0; j < n; j++) {
      size_t t = (b + j) % n;
      double ns = time_calls(terms[t], calls[t]) / calls[t];
      if (b > 0) r.batch_ns[t].push_back(ns);
    }
  }
  return r;
}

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
