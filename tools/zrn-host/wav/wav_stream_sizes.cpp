// The sizes a WAV writer that cannot seek back leaves in its header.
#include "tools/zrn-host/wav/wav_check.h"

// Matches size fields and frame counts against a short list of placeholder values. The tests only
// compare numbers, so a real size that equals a placeholder matches too.
static const uint32_t k_placeholder_data[] = {0, 0x7FFFF000u, 0x7FFFFFFFu, 0xFFFFFFFFu};

bool wav_placeholder_data_size(uint32_t size) {
  for (uint32_t p : k_placeholder_data)
    if (size == p) return true;
  return false;
}

bool wav_placeholder_riff_size(uint32_t size, uint64_t samples_offset) {
  if (size == 0 || size == 0x7FFFFFFFu || size == 0xFFFFFFFFu) return true;
  // With samples at offset 44, 0 gives 36 and 0xFFFFFFFF wraps to 35.
  for (uint32_t p : k_placeholder_data)
    if (size == (uint32_t)(p + samples_offset - 8)) return true;
  return false;
}

bool wav_placeholder_frames(uint64_t frames, uint64_t frame_bytes) {
  if (frame_bytes == 0) return false;
  for (uint32_t p : k_placeholder_data)
    if (p != 0 && frames == p / frame_bytes) return true;
  return false;
}
