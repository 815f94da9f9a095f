// The peak of the last second of a mix, kept by the mixer thread pass by pass
// and read by another thread while the mix runs, with no lock.
#pragma once

#include <stdint.h>

#include <atomic>

// The window is cut into slots of a tenth of a second of audio; the peak of
// "the last second" is that of the newest slot and the ten before it, so it
// spans from one second to 1.1 s of audio.
#define LIVE_PEAK_SLOTS_PER_SECOND 10u
#define LIVE_PEAK_SLOTS (LIVE_PEAK_SLOTS_PER_SECOND + 1u)
#define LIVE_PEAK_CHANNELS 2u

static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "the mixer thread never takes a lock to publish a peak");

// Each slot's word holds, per channel, its slot number plus one in the high
// 32 bits (0: never written) and the largest magnitude of that slot in the
// low 32 bits. One word is one fact: a reader that meets words of several
// ages sorts them out by their numbers, so no ordering between words is
// needed.
struct LivePeak {
  uint32_t slot_frames;                                              // set before the mixer starts
  std::atomic<uint64_t> words[LIVE_PEAK_SLOTS][LIVE_PEAK_CHANNELS];  // mixer stores; any loads
};

// Before the mixer starts: an empty window for a mix at `rate` Hz (a slot of
// at least one frame).
void live_peak_start(LivePeak* w, int32_t rate);

// Mixer thread, the window's one writer. Adds one pass that starts at frame
// `first_frame` with each channel's peak magnitude `peak[c]`, to the slot of
// its first frame (a pass longer than a slot counts in that slot alone).
// Channels past LIVE_PEAK_CHANNELS are left out; 0 channels adds nothing.
void live_peak_add(LivePeak* w, uint64_t first_frame, const uint32_t* peak, uint32_t channels);

// Any thread. Each channel's peak magnitude over the newest slot written and
// the LIVE_PEAK_SLOTS_PER_SECOND before it, in `peak[0..1]`; 0 before any
// pass.
void live_peak_read(const LivePeak* w, uint32_t* peak);
