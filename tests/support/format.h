// What the two format flags mean for the bytes, written out once for the
// tests and the benchmarks: FORMAT_STEREO gives two interleaved channels,
// FORMAT_16BIT two bytes a sample; every other bit is ignored.
#pragma once

#include <stdint.h>

#include "provider/host_api.h"

inline uint32_t format_channels(uint32_t flags) { return (flags & FORMAT_STEREO) ? 2u : 1u; }

inline uint32_t format_sample_bytes(uint32_t flags) { return (flags & FORMAT_16BIT) ? 2u : 1u; }

inline uint32_t format_bits(uint32_t flags) { return 8u * format_sample_bytes(flags); }

// Bytes of one frame: a sample of each channel.
inline uint32_t format_frame_bytes(uint32_t flags) {
  return format_channels(flags) * format_sample_bytes(flags);
}
