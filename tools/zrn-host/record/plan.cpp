// Pass size and part files of a recording.
#include "tools/zrn-host/record/plan.h"

#include <math.h>
#include <stdlib.h>

#include "tools/zrn-host/filter_facts.h"

#define PASS_FRAMES_MIN 64u
#define PASS_FRAMES_MAX 4096u

uint64_t header_limit_frames(uint32_t frame_bytes) {
  uint64_t bytes = WAV_MAX_DATA_BYTES;
  const char* test_limit = getenv("ZRN_HOST_TEST_HEADER_LIMIT");
  if (test_limit && *test_limit) {
    unsigned long long v = strtoull(test_limit, nullptr, 10);
    if (v > 0 && v < bytes) bytes = v;
  }
  return bytes / frame_bytes;
}

// The parts an open-ended take in parts may make: RECORD_MAX_PARTS, or fewer
// where ZRN_HOST_TEST_MOST_PARTS says, so that the suite reaches the end
// without making ten thousand files.
static uint32_t most_parts(void) {
  const char* test_most = getenv("ZRN_HOST_TEST_MOST_PARTS");
  if (test_most && *test_most) {
    unsigned long v = strtoul(test_most, nullptr, 10);
    if (v > 0 && v < RECORD_MAX_PARTS) return (uint32_t)v;
  }
  return RECORD_MAX_PARTS;
}

// The pass size nearest `target` in [lo, hi] that divides `length`; 0 when none does.
static uint32_t dividing_pass(uint64_t length, uint32_t target, uint32_t lo, uint32_t hi) {
  if (length < lo) return 0;
  for (uint32_t step = 0; target + step <= hi || target >= lo + step; step++) {
    if (target >= lo + step && length % (target - step) == 0) return target - step;
    if (target + step <= hi && length % (target + step) == 0) return target + step;
  }
  return 0;
}

static uint64_t gcd(uint64_t a, uint64_t b) {
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

RecordPlan plan_recording(const RecordOptions* o, uint64_t frames) {
  RecordPlan p{};
  p.frames = frames;
  p.frame_bytes = o->channels * o->bits / 8;
  uint32_t target = (uint32_t)o->rate / 100;
  target = target < PASS_FRAMES_MIN   ? PASS_FRAMES_MIN
           : target > PASS_FRAMES_MAX ? PASS_FRAMES_MAX
                                      : target;
  uint32_t lo = target / 2 < PASS_FRAMES_MIN ? PASS_FRAMES_MIN : target / 2;
  uint32_t hi = target * 2 > PASS_FRAMES_MAX ? PASS_FRAMES_MAX : target * 2;
  uint64_t split = o->split_seconds > 0 ? (uint64_t)llround(o->split_seconds * o->rate) : 0;
  if (split == 0 && o->split_seconds > 0) split = 1;
  uint32_t pass = 0;
  p.open_ended = frames == 0;
  // A recording shorter than the shortest pass is one pass of its own length.
  if (!p.open_ended && frames < lo && (!split || split >= frames)) pass = (uint32_t)frames;
  if (!pass && split) pass = dividing_pass(gcd(frames, split), target, lo, hi);
  if (!pass && split) pass = dividing_pass(split, target, lo, hi);
  if (!pass && !split && !p.open_ended) pass = dividing_pass(frames, target, lo, hi);
  // Otherwise the pass nearest 10 ms; a --split shorter than it gives parts of
  // one pass each.
  p.pass_frames = pass ? pass : target;
  p.mix_frames = (frames + p.pass_frames - 1) / p.pass_frames * p.pass_frames;
  uint64_t limit_part = header_limit_frames(p.frame_bytes) / p.pass_frames * p.pass_frames;
  if (limit_part == 0) limit_part = p.pass_frames;  // a test limit below one pass
  uint64_t split_part = split ? (split + p.pass_frames - 1) / p.pass_frames * p.pass_frames : 0;
  p.part_frames = split_part && split_part < limit_part ? split_part : limit_part;
  if (p.open_ended) {
    // Without --split the one file ends at the header's limit: its name was
    // given without a number, so no part can follow it.
    p.parts = split ? most_parts() : 1;
    p.frames = p.mix_frames = p.part_frames * p.parts;
    return p;
  }
  p.parts = (uint32_t)((frames + p.part_frames - 1) / p.part_frames);
  if (p.parts == 0) p.parts = 1;
  return p;
}
