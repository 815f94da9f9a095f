// A self-checking signal for the stress tests: every sample says where it
// came from, in the bits that survive the conversion.
//
// 16-bit output keeps bits 11..26 of a mixed sample, 8-bit output bits 19..26.
// W is format_bits() of the driver's flags (support/format.h).
// A sample is made from a W-bit code (W = 16 or 8) placed exactly there, so
// that the file holds the code itself: code - 2^(W-1) as a signed 16-bit
// value, or the code as the unsigned byte. libsndfile's 16-bit view of either
// gives it back as (sample ^ 0x8000) >> (16 - W).
//
// The code of channel c of frame o of block b (a block is one mixing pass):
//   bit 0      c, so that a swap of the channels or a half frame shows
//   bit 1      1 on the block's first frame
//   bits 2..   b on the first frame, o on the others, both modulo 2^(W-2)
// Any lost, repeated or reordered sample breaks the sequence; a block the
// ring cut short ends early, and the next block starts with its marker.
#pragma once

#include <stdint.h>

inline uint32_t stress_code(uint32_t bits, uint64_t block, uint32_t frame, uint32_t channel) {
  uint64_t payload = frame == 0 ? block : frame;
  uint32_t mask = (1u << (bits - 2)) - 1;
  return channel | (frame == 0 ? 2u : 0u) | (uint32_t)(payload & mask) << 2;
}

// The mixed sample that converts to `code`.
inline int32_t stress_sample(uint32_t bits, uint32_t code) {
  int32_t centred = (int32_t)code - (int32_t)(1u << (bits - 1));
  return (int32_t)((uint32_t)centred << (bits == 16 ? 11 : 19));
}

// The code back from libsndfile's 16-bit reading of an 8- or 16-bit file.
inline uint32_t stress_decode(uint32_t bits, int16_t sample) {
  return ((uint16_t)sample ^ 0x8000u) >> (16 - bits);
}
