// The live watch: during the mix the main thread compares what the mixer has
// mixed into each driver's open part with what its file holds, to see frames
// dropped by a full ring and a file that stopped growing.
#pragma once

#include <stdint.h>

#include <chrono>
#include <vector>

#include "tools/zrn-host/record/losses.h"
#include "tools/zrn-host/record/recording.h"

// A file that waits this long without growing counts as stopped: the writer
// flushes every 300 ms. Shorter than the gate's ZRN_GATE_STALL_MS on purpose:
// the watch only names the cause of frames a paced mix loses anyway, and a
// word too early costs nothing, while the gate ends the mix for good, so it
// gives a slow disk longer to resume.
#define STOPPED_AFTER_MS 2000

// Main thread: what the live view has seen of one part file.
struct LiveWatch {
  uint64_t overflow_frames;  // at least this many dropped by a full ring
  bool stopped_growing;      // bytes waited STOPPED_AFTER_MS while it did not grow
  uint64_t lost_frames;      // shown in the progress line
  bool process_stopped;      // two looks came far apart: the process did not run between
  // The file got shorter between two looks: another program cut it. The
  // writer writes on at its own place, so what lies between the cut and
  // that place reads as zeros the filter did not write.
  uint64_t cut_bytes = UINT64_MAX;  // the smallest sample bytes seen after a cut
  uint64_t cut_from = 0;            // the most seen before one: where the writer was, at least
};

// Main thread's look at a driver's open part, between looks.
struct DriverWatch {
  uint32_t part = UINT32_MAX;
  uint64_t bytes = 0;
  std::chrono::steady_clock::time_point unchanged_since;
  bool looked = false;
  std::chrono::steady_clock::time_point last_look;
  std::vector<LiveWatch> parts;
};

// Main thread, during the mix. One look at driver `i`'s open part: beyond
// what the ring holds is dropped; bytes waiting while the file does not grow
// mean a failing write, when no file of the take grew meanwhile (`any_grew`:
// when one last did, kept by the caller across the looks at every driver). A
// look that races a part change is passed over.
void watch_driver(const Recording* r, ZrnMixer* mixer, uint32_t i, DriverWatch* w,
                  std::chrono::steady_clock::time_point* any_grew);

// Main thread, after close_drivers: what was seen of driver `i`'s part `p`,
// live and in its closed file, for name_losses. `stalled`: the gate ended
// the mix on this driver's last part.
PartWatch part_watch(const Recording* r, const DriverWatch* w, bool stalled, uint32_t i,
                     uint32_t p);
