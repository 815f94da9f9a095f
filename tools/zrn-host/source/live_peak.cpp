// The per-second peak window.
#include "tools/zrn-host/source/live_peak.h"

void live_peak_start(LivePeak* w, int32_t rate) {
  uint32_t frames = rate > 0 ? (uint32_t)rate / LIVE_PEAK_SLOTS_PER_SECOND : 0;
  w->slot_frames = frames ? frames : 1;
  for (auto& slot : w->words)
    for (std::atomic<uint64_t>& word : slot) word.store(0, std::memory_order_relaxed);
}

void live_peak_add(LivePeak* w, uint64_t first_frame, const uint32_t* peak, uint32_t channels) {
  // Numbers wrap after 2^32 slots (13 years of audio); the reader compares
  // them by difference, so only words that far apart would be misread.
  uint32_t tag = (uint32_t)(first_frame / w->slot_frames) + 1;
  if (tag == 0) tag = 1;
  std::atomic<uint64_t>* slot = w->words[(tag - 1) % LIVE_PEAK_SLOTS];
  for (uint32_t c = 0; c < channels && c < LIVE_PEAK_CHANNELS; c++) {
    // The one writer reads back its own word: no read-modify-write needed.
    uint64_t old = slot[c].load(std::memory_order_relaxed);
    uint32_t kept = (uint32_t)(old >> 32) == tag ? (uint32_t)old : 0;
    uint32_t top = peak[c] > kept ? peak[c] : kept;
    // Relaxed: the word is self-contained (see LivePeak).
    slot[c].store((uint64_t)tag << 32 | top, std::memory_order_relaxed);
  }
}

void live_peak_read(const LivePeak* w, uint32_t* peak) {
  for (uint32_t c = 0; c < LIVE_PEAK_CHANNELS; c++) {
    uint64_t words[LIVE_PEAK_SLOTS];
    bool any = false;
    uint32_t newest = 0;
    for (uint32_t s = 0; s < LIVE_PEAK_SLOTS; s++) {
      words[s] = w->words[s][c].load(std::memory_order_relaxed);
      uint32_t tag = (uint32_t)(words[s] >> 32);
      if (!tag) continue;
      // The newest number by difference, so that a wrap does not fool it.
      if (!any || (int32_t)(tag - newest) > 0) newest = tag;
      any = true;
    }
    uint32_t top = 0;
    for (uint32_t s = 0; s < LIVE_PEAK_SLOTS && any; s++) {
      uint32_t tag = (uint32_t)(words[s] >> 32);
      // A slot left from a pass more than a second back (a skipped slot
      // keeps its old word) is out of the window.
      if (tag && newest - tag <= LIVE_PEAK_SLOTS_PER_SECOND && (uint32_t)words[s] > top)
        top = (uint32_t)words[s];
    }
    peak[c] = top;
  }
}
