// Paired, interleaved timing. The terms of one comparison take turns inside
// every batch, so that whatever else the machine does at that moment falls on
// all of them alike; a ratio is the median of its per-batch ratios, with the
// 10th and 90th percentiles beside it. Portable: also built for the 32-bit
// Windows target.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct PairedTerm {
  const char* name;
  void (*run)(void* context);  // one call of the work being timed
  void* context;
  // When set, runs before every call, untimed, and the calls are then timed
  // one by one (for work that must start from a prepared state, such as a
  // cold cache). Null: a batch's calls are timed together.
  void (*prepare)(void* context);
};

struct Spread {
  double p10, p50, p90;
};

// The core's speed state. A shared core switches between a fast and a slow
// state (the same code then runs 1.3 to 1.9 times slower, and not every term
// alike), so a probe measures the core's store throughput before each batch,
// and only batches in the fast state, the run's highest level, are kept.
struct PairedResult {
  std::vector<std::vector<double>> batch_ns;  // [term][kept batch]: ns per call in that batch
  uint32_t slow_batches;                      // discarded: the probe found the slow state
  double probe_fast;  // median probe of the kept batches, stores per TSC tick
  double probe_slow;  // median probe of the discarded ones; 0 when none
};

// Stores per time-stamp tick in a short loop of 8-byte stores into the first
// level cache (best of a few tries, about 5 us in all); 0 off x86.
double store_probe(void);

// One warm-up batch (dropped), then `batches` batches. The calls per batch
// are set once per term, so that each term's share of a batch lasts about
// `batch_ns`; each batch starts with the next term in turn and is preceded
// by a store_probe. A batch whose probe is below 0.9 times the run's fast
// level (the 90th percentile of the probes) is in the slow state and is
// dropped, and counted.
PairedResult paired_run(const std::vector<PairedTerm>& terms, uint32_t batches, double batch_ns);

// The 10th, 50th and 90th percentiles (nearest rank); zeros when empty.
Spread spread_of(std::vector<double> values);

// Per batch, term a's time over term b's.
std::vector<double> batch_ratios(const PairedResult& r, size_t a, size_t b);

// The median ns per call of a term.
double median_ns(const PairedResult& r, size_t term);
