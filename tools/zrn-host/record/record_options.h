// What a recording is asked to do: the options the engine works on, as
// the command line (cli/options.cpp) parses and range-checks them.
#pragma once

#include <stdint.h>

#include <string>

#define RECORD_MAX_DRIVERS 8u
// --speed X paces the mix at X times real time. At the least a 10 ms pass
// takes 10 s, which a stop signal still ends at once; below it the pacing's
// waits grow past what the host's clock arithmetic is meant for. Above the
// most the waits are shorter than the system can sleep: `max` says that.
#define RECORD_SPEED_MIN 0.001
#define RECORD_SPEED_MAX 10000.0

enum SourceKind { SOURCE_SINE, SOURCE_SWEEP, SOURCE_NOISE, SOURCE_SILENCE, SOURCE_FILE };

struct RecordOptions {
  std::string out = "capture.wav";
  bool use_strftime = false;  // `out` is a strftime pattern of the take's start, local time

  double seconds = 5.0;
  bool seconds_given = false;  // a file source otherwise plays to its end
  std::string seconds_text;    // --seconds as given, for the messages ("" when not)
  // --seconds 0: a stop signal is the end asked for, not an interruption. The
  // take goes on until one comes, its source ends or it holds the most files
  // a take may make (a file source otherwise plays to its end).
  bool until_stopped = false;
  int32_t rate = 44100;
  bool rate_given = false;  // a file source otherwise keeps its own
  uint32_t bits = 16;
  uint32_t channels = 2;
  bool channels_given = false;
  SourceKind source = SOURCE_SINE;
  double sine_hz = 440.0;
  std::string source_path;               // SOURCE_FILE
  std::string source_text = "sine:440";  // as given, for the progress line
  uint32_t noise_seed = 0x5EED;          // SOURCE_NOISE, from "noise:SEED"
  double gain_db = 0.0;
  uint32_t drivers = 1;
  double speed = 1.0;        // 0 with speed_max
  bool speed_max = false;    // "--speed max": as fast as the files take it, dropping nothing
  double split_seconds = 0;  // 0: one file per driver up to the header's limit
  std::string split_text;    // --split as given, for the messages
  bool force = false;        // overwrite outputs that exist
  bool join = false;         // a run in parts that lost nothing is joined into --out at its end
  bool play = false;         // each driver also plays what it records, paced by the device
  std::string module;        // empty: the module beside the program
  bool json = false;         // the report as one JSON object (main has read it already)
  bool quiet = false;        // no progress on standard error; losses are still said
};
