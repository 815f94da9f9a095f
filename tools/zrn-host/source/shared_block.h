// A source that several drivers mix at once, worked out once a pass: the
// drivers of a recording all mix the same frames, so the first driver to ask
// for a block has it made and the others are given a copy.
#pragma once

#include <stdint.h>

#include <mutex>
#include <vector>

#include "host/zrn32.h"

struct SharedBlock {
  ZrnSourceFn inner;  // a source whose samples depend on their position alone; set before the mix
  void* inner_context;
  // The last block made: its first sample, channels and samples. Under
  // `lock`, so that drivers mixed on threads of their own may share it.
  std::mutex lock;
  uint64_t first = 0;
  uint32_t channels = 0;
  std::vector<int32_t> samples;
};

// Any mixer thread. Gives the block from the last one made when it is the
// same block (first sample, length and channels), else has `inner` make it
// and keeps it. The driver index is passed on to `inner` only when it
// makes the block, so `inner` must not depend on it. 0 samples give
// nothing.
void shared_block_source(void* shared, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                         uint32_t samples, uint32_t channels);
