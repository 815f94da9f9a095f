// The shared block.
#include "tools/zrn-host/source/shared_block.h"

#include <string.h>

void shared_block_source(void* context, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                         uint32_t samples, uint32_t channels) {
  SharedBlock* b = (SharedBlock*)context;
  if (samples == 0) return;
  {
    std::lock_guard<std::mutex> hold(b->lock);
    if (b->first == first_sample && b->channels == channels && b->samples.size() == samples) {
      memcpy(out, b->samples.data(), (size_t)samples * sizeof *out);
      return;
    }
  }
  // Made outside the lock: a driver asking for another block meanwhile
  // need not wait for this one.
  b->inner(b->inner_context, driver_index, first_sample, out, samples, channels);
  std::lock_guard<std::mutex> hold(b->lock);
  b->samples.assign(out, out + samples);
  b->first = first_sample;
  b->channels = channels;
}
