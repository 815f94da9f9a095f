// How a recording is cut into mixing passes and part files, decided before
// anything opens.
#pragma once

#include <stdint.h>

#include "tools/zrn-host/record/record_options.h"

// The most part files a driver's recording is cut into; a --split that would
// make more is refused before anything opens.
#define RECORD_MAX_PARTS 10000u

struct RecordPlan {
  uint64_t frames;       // per driver, exactly: round(seconds x rate), or the file source's own
  uint32_t pass_frames;  // frames per mixing pass; the build buffer is fixed at open
  uint64_t mix_frames;   // whole passes, at least `frames`: the tail past `frames` is trimmed
  uint64_t part_frames;  // frames per part file, whole passes
  uint32_t parts;        // part files per driver: 1 unless --split or the header's limit cut it
  uint32_t frame_bytes;  // in the file
  // No length was known (--seconds 0 of a built-in signal or of a stream):
  // `frames` is the most the take may hold, its parts all `parts` that may
  // be made, and a stop or the source's end ends it sooner.
  bool open_ended;
};

// Frames a 44-byte header can count in a file of `frame_bytes`-byte frames.
// ZRN_HOST_TEST_HEADER_LIMIT (bytes) lowers it, so that the suite can reach
// the limit without writing 4 GiB.
uint64_t header_limit_frames(uint32_t frame_bytes);

// The pass size: the one nearest 10 ms (64 to 4096 frames, half to twice
// that) that divides the split length and the whole length, or failing that
// the split length alone; else the one nearest 10 ms. Then the parts: each
// --split long, and never past the header's limit.
//
// `frames` 0 plans an open-ended take: the pass nearest 10 ms that divides
// the split length, and with --split RECORD_MAX_PARTS parts of it (fewer
// under ZRN_HOST_TEST_MOST_PARTS), without one part up to the header's limit.
RecordPlan plan_recording(const RecordOptions* o, uint64_t frames);
