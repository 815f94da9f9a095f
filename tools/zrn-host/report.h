// The report after a recording: stable "key: value" lines on standard output,
// one block per driver, each opened by its "file:" line.
#pragma once

#include <stdint.h>

#include <string>

struct DriverReport {
  std::string file;
  int32_t rate;
  uint32_t channels;
  uint64_t frames_mixed;  // whole passes the mixer ran for this driver
  uint64_t clipped[2];    // mixed samples beyond full scale, per channel
};

// Reads the closed file back and prints the driver's block: what was mixed,
// what the file holds (frames, size, peak and RMS per channel in dBFS) and
// whether its header agrees. True when it agrees.
bool print_driver_report(const DriverReport& r);
