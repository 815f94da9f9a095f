// Drivers opened through the stand-in host and mixed on its mixer thread,
// each with its own writer thread flushing into a real file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/zrn32.h"

struct WriterLoad {
  const ZrnFilter* filter;
  std::vector<ZrnDriver*> drivers;       // 48 kHz, 16-bit stereo
  std::vector<CaptureDriver*> captures;  // one per driver; null where the open failed
  std::vector<std::string> paths;
  ZrnMixer* mixer;
};

// Opens `count` drivers on files named `tag`_<i>.wav in the scratch folder
// and starts the mixer at `speed` times real time for `frames` frames per
// driver (0: until stopped). False when an open or the mixer failed; what
// did start is still in `load` for writer_load_finish.
bool writer_load_start(WriterLoad* load, const ZrnFilter* filter, const char* tag, uint32_t count,
                       double speed, uint64_t frames);

// Per driver, frames mixed and frames in the file as libsndfile reads it
// (-1 when unreadable), after stopping the mixer (unless it is done),
// closing every driver and before removing the files.
struct WriterResult {
  std::vector<uint64_t> mixed_frames;
  std::vector<int64_t> file_frames;
};
WriterResult writer_load_finish(WriterLoad* load);

// Bytes waiting in the fullest ring right now; the rings are read with the
// same acquire loads the two ring threads use.
uint32_t writer_load_fullest_ring(const WriterLoad* load);
