// The report after a recording: stable "key: value" lines on standard output,
// one block per file, each opened by its "file:" line.
#pragma once

#include <stdint.h>

#include <string>

struct DriverReport {
  std::string file;
  int32_t rate;
  uint32_t channels;
  uint64_t frames_mixed;  // into this file, the trimmed tail of the last pass not counted
  uint64_t clipped[2];    // mixed samples beyond full scale, per channel
  uint32_t driver;        // from 1
  uint32_t part;          // from 1
  std::string loss;       // "none", or the causes of lost frames
};

// Reads the closed file back and prints its block: what was mixed, what the
// file holds (frames, size, peak and RMS per channel in dBFS), what was lost
// and whether its header agrees. One block per file, so a driver recorded in
// parts has one block per part. True when the header agrees.
bool print_driver_report(const DriverReport& r);
