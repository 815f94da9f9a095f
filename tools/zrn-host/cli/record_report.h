// The report after a recording: stable "key: value" lines on standard output,
// one block per file, each opened by its "file:" line; with --json the same
// facts in the JSON object (report_format.h), the blocks as "files".
#pragma once

#include <stdint.h>

#include <string>

struct FileReport {
  std::string file;
  int32_t rate;
  uint32_t channels;
  uint64_t frames_mixed;   // into this file, the trimmed tail of the last pass not counted
  uint64_t clipped[2];     // mixed samples beyond full scale, per channel
  uint32_t driver;         // from 1
  uint32_t part;           // from 1
  uint64_t first_frame;    // its first frame's index in the driver's mix
  int64_t start_utc_ms;    // when its first pass was about to be mixed (PartFile's)
  std::string loss;        // "none", or the causes of lost frames
  std::string moved_from;  // the name it was recorded under, when it was moved since; else ""
  bool replaced = false;   // removed, and another file has its name: nothing there is read
  uint64_t zeroed = 0;     // frames of the file that are zeros another program's cut left
};

// Main thread. The recording's lines before the files' blocks: the drivers,
// whether a signal cut it short of its length, what ended it when its length
// did not (`stopped`: "no", "by SIGINT", ...; false in JSON for "no"), the
// files that follow and the frames asked per driver (0: until stopped). In
// JSON the files are counted by the "files" list itself.
void print_recording_head(uint32_t drivers, bool interrupted, const std::string& stopped,
                          uint32_t files, uint64_t frames_asked);

// Main thread, --play only: after the head, the device the mix played on
// and how it went: each driver's stream latency and the underruns its server
// counted, and whether playback lasted to the mix's end or when and why it
// stopped (`rate` turns frames into seconds).
struct ZrnPlayState;
void print_play_report(const ZrnPlayState* streams, uint32_t drivers, int32_t rate);

// Reads the closed file back and prints its block: what was mixed, what the
// file holds (frames, size, peak and RMS per channel in dBFS), what was lost
// and whether its header agrees. One block per file, so a driver recorded in
// parts has one block per part. Names and causes holding a control
// character are escaped (report_text). True when the header agrees.
bool print_file_report(const FileReport& r);
