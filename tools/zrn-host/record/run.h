// Running one recording, from its options to its trimmed files: the source,
// the output names and their checks, the render clock, the opens, the mix
// with its live watch, the closes and the trim, released in one place
// whatever step ends it. What it has to say it hands up, as values in the
// run and through the hooks; the command line prints it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/zrn32.h"
#include "tools/zrn-host/record/mix_look.h"
#include "tools/zrn-host/record/record_options.h"
#include "tools/zrn-host/record/recording.h"
#include "tools/zrn-host/record/watch.h"
#include "tools/zrn-host/source/shared_block.h"
#include "tools/zrn-host/source/stdin_copy.h"
#include "tools/zrn-host/source/tap.h"

// What the run tells its caller while it runs, each on the main thread and
// in this order; a null hook is passed over.
struct RecordHooks {
  void* context;           // given to every hook
  uint32_t look_every_ms;  // between two looks at the mix; 0: 50
  // A line to say now, once, and the run goes on: a file source's note, a
  // file source that fell short.
  void (*note)(void* context, const std::string& line);
  // How far standard input's copy is, as it goes, before anything else
  // (null: nothing is said); with its own context.
  StdinCopyProgressFn copy_progress;
  void* copy_context;
  // Every driver's first file is open; the mixer is about to start.
  void (*opened)(void* context, const Recording* r);
  // The mixer has started.
  void (*mix_began)(void* context, const Recording* r);
  // One look at the mix, each look_every_ms, or sooner at its end.
  void (*mix_look)(void* context, const ProgressLook* look);
  // The mix is done: the last look, its counts final. `stopped`: a stop
  // signal ended it.
  void (*mix_ended)(void* context, const ProgressLook* look, bool stopped);
  // --play: playback stopped on a failure, `seconds` into the mix (what the
  // streams had taken), for the reason in `state->failure`; the recording
  // goes on. Said once, between two looks.
  void (*play_stopped)(void* context, const ZrnPlayState* state, double seconds);
  // Written to standard error, from the signal handler, when a second stop
  // signal ends the process at once during the mix or its close (null:
  // nothing); at most 1 KiB.
  const char* second_stop_line;
};

// One run, the caller's: run_recording fills it; the report and the join
// read it after.
struct RecordRun {
  Recording r;           // released by the run; its plan, names and part lists stay
  SourceTap tap{};       // the clipped counts for the report
  ZrnSignal signal{};    // the built-in source's
  SharedBlock shared{};  // the built-in source made once a pass for every driver
  DriverWatch watches[RECORD_MAX_DRIVERS];  // what the live watch saw of each driver
  bool stalled[RECORD_MAX_DRIVERS] = {};    // the gate ended the mix on the driver's last part
  bool source_short = false;                // the file source held less than it said
  std::vector<std::string> cut_failures;    // a line for each last pass that could not be cut
  std::string refused;                      // why nothing was recorded
  // What each driver's joined name held when it was checked (--join): all
  // that --force may replace there at the end.
  std::vector<FileIdentity> joined_seen;
  // --play: each driver's stream as the mix left it (device, latency,
  // underruns, and whether and why playback stopped).
  ZrnPlayState play[RECORD_MAX_DRIVERS] = {};
};

// --play: playback stopped before the mix's end (the recording is whole).
bool play_failed(const RecordRun* run);

// Main thread. Runs the recording `o` asks for with the filter module at
// `module_path`; `program_path` (argv[0]) names this program, which, like the
// module, the host library and the file source, no output may be. A file
// source sets `o`'s rate, channels and length where they were not given.
// From the checks' end the first stop signal ends the mix instead of the
// process (a second one ends the process at once), and they stay caught
// when it returns: the caller restores them. Whatever the
// exit, the recording is released and the render clock stopped before it
// returns; a run that did not mix removes the files it created. True once
// the mix ran: its files are closed and trimmed, each driver's parts in
// `run->r`. False, with `run->refused` set, when it did not start.
bool run_recording(RecordRun* run, RecordOptions* o, const std::string& module_path,
                   const char* program_path, const RecordHooks* hooks);

// Any thread. The stop signal that came since run_recording caught them, 0
// for none.
int record_stop_signal(void);

// Main thread, once the files are closed. From here a stop signal ends the
// program at once, as the system's default does; but after a stop, the same
// signal sent again at once (the first one's twin, as `timeout` sends it to
// the process and to its group) passes.
void record_late_stops_end_program(void);
