// One recording's state: the filter module loaded, the filter open on each
// driver, the part files each driver has written, and the source it mixes.
// The engine hands every reason up as text; the command line prints it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/zrn32.h"
#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/record/plan.h"
#include "tools/zrn-host/record/record_options.h"
#include "tools/zrn-host/source/sound_file.h"
#include "tools/zrn-host/source/tap.h"

static_assert(RECORD_MAX_DRIVERS <= TAP_MAX_DRIVERS, "the tap counts every driver's clipping");

// One file of one driver.
struct PartFile {
  std::string name;
  bool existed;                // before the run: never removed
  uint64_t first_frame;        // of the driver's mix
  uint64_t end_frame;          // one past the last frame mixed into it
  uint64_t clipped_before[2];  // the driver's clipped counts when it opened
  // Wall clock, ms since 1970 UTC, when its first pass was about to be
  // mixed: the mix's start for a first part (set by run_recording just before
  // the mixer starts, so a run's drivers share it), the moment it opened
  // between two passes for a later one.
  int64_t start_utc_ms;
  // The file itself, held from its open to the end of the run by a handle of
  // the tool's own that follows it through a rename (-1 when none could be
  // kept): the end finds the file where it is, not where its name points.
  HeldFile held{-1};
  std::string now_at;          // where the end found it, when it had moved; "" when at `name`
  bool removed = false;        // the end found it with no name left
  uint64_t removed_bytes = 0;  // its length then
};

// Where a part's file is once the run has looked for it: where it was moved
// to, or its own name.
inline const std::string& part_path(const PartFile& p) {
  return p.now_at.empty() ? p.name : p.now_at;
}

struct DriverRun {
  ZrnDriver* driver = nullptr;
  CaptureDriver* filter = nullptr;            // open filter or null; the mixer thread reopens it
  HeldFile open_file{-1};                     // the open part, held for its length; as `filter`
  std::vector<PartFile> parts;                // the mixer thread appends during the mix
  std::atomic<uint32_t> part{0};              // index of the open part; mixer stores, main loads
  std::atomic<uint64_t> part_first_frame{0};  // its first frame, stored before `part`
};

// Everything one recording holds, released by release_recording.
struct Recording {
  const RecordOptions* o = nullptr;
  RecordPlan plan{};
  ZrnModule* module = nullptr;
  ZrnFilter filter{};
  bool started = false;
  uint32_t count = 0;  // drivers created
  DriverRun drivers[RECORD_MAX_DRIVERS];
  SoundFile* sound_file = nullptr;
  SourceTap* tap = nullptr;
  // Every output name, driver by driver and each driver's parts in order
  // (output_name's), worked out once before anything opens.
  std::vector<std::string> names;
  std::vector<FileIdentity> seen;  // what held each name at the check, as `names`
  std::string next_part_failure;   // mixer thread; read after the join
  // Closed parts kept held (PartFile::held), and how many may be: each is an
  // open file, and the filter needs room for its own opens.
  uint32_t held_parts = 0;
  uint32_t held_budget = 0;
};

// Any thread. The wall clock now, in milliseconds since 1970-01-01 00:00
// UTC; never blocks.
int64_t utc_now_ms(void);

// Any thread. The sample bytes the file `name` holds: its length less the
// 44-byte header; 0 while it is shorter or when it cannot be measured.
uint64_t file_sample_bytes(const std::string& name);

// The name of driver `driver`'s part `part`, both from 0.
inline const std::string& part_name(const Recording* r, uint32_t driver, uint32_t part) {
  return r->names.at((size_t)driver * r->plan.parts + part);
}

// The thread that closed the filter on `d`'s last part (the mixer's between
// passes, the control side at the end): hands the file held for the gate to
// the part, to be found at the end, while the budget allows; else closes it.
void keep_part_held(Recording* r, DriverRun* d);

// Control side, after the mix: closes every open filter, so every file is
// complete. The part lists stay.
void close_drivers(Recording* r);

// Control side, after close_drivers. Looks for every part's file through
// the handle held on it: one moved (itself, or a folder above it) gets
// `now_at`, one with no name left is `removed`, with the length it had. The
// handles are closed; a part without one is taken to be at its name.
void locate_parts(Recording* r);

// Closes every open filter; with `remove_created` also deletes the files
// this run created (never one that was there before). Then shuts the filter
// down, unloads it and closes the file source.
void release_recording(Recording* r, bool remove_created);

// Control side, after close_drivers. Cuts the last pass's tail past the
// length asked from each driver's last part. One line in `failures` for each
// cut that fails ("FILE: cannot cut ..."); true when none did.
bool trim_to_length(Recording* r, std::vector<std::string>* failures);
