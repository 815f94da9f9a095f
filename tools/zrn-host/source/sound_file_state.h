// The open sound file's record, shared by its open and measure
// (sound_file_open.cpp) and its conversion to mixed samples
// (sound_file_convert.cpp); no other file sees it.
#pragma once

#include <sndfile.h>
#include <soxr.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "tools/zrn-host/source/sound_file.h"

#define READ_FRAMES 4096u  // frames read from the file at a time

struct SoundFile {
  SNDFILE* sf;
  SF_INFO info;
  bool live;                  // a stream read as it comes: it cannot be read again
  uint64_t live_counted = 0;  // frames a live WAV stream's header counts; 0 when unknown
  bool short_at_open;         // holds fewer frames than its header counts
  double gain = 1.0;
  int32_t out_rate;
  uint32_t out_channels;
  uint32_t mid_channels;     // what the resampler works on: the fewer of in and out
  soxr_t soxr = nullptr;     // null when the rates are equal
  uint64_t out_frames;       // exact frames delivered; SOUND_FILE_UNKNOWN while live
  uint64_t frames_expected;  // frames at the file's own rate it should give
  // Converted frames [window_first, window_first + window.size() / out_channels),
  // before the gain. Mixer thread from the first pass on.
  std::vector<double> window;
  uint64_t window_first = 0;
  uint64_t produced = 0;  // output frames converted so far
  uint64_t in_read = 0;   // frames read from the file
  bool input_done = false;
  bool flushed = false;  // nothing more will come out
  std::vector<double> in_block, mid_block, out_block;
  // The last block made: several drivers mix the same frames in turn.
  uint64_t cached_first = UINT64_MAX;
  std::vector<int32_t> cached;
  // Mixer thread stores (release, `ended` last); any thread reads.
  std::atomic<bool> early{false};
  std::atomic<uint64_t> delivered{0};
  std::atomic<bool> ended{false};
};
