// Capture files made byte by byte for the file commands' tests: the filter's
// 44-byte header (from the suite's header support) with a chosen data size,
// over sample bytes that differ from one byte to the next.
#pragma once

#include <stdint.h>

#include <string>

#include "support/wave_fields.h"

// A header counting `counted` sample bytes, followed by `held` of them, in
// `channels` channels of `bits` bits (any count, for layouts the filter
// never writes) at 22050 Hz.
inline std::string crafted_capture(uint32_t channels, uint32_t bits, uint32_t counted,
                                   uint32_t held) {
  WaveFields f{counted + 36,        channels, 22050,  22050 * channels * bits / 8,
               channels * bits / 8, bits,     counted};
  std::vector<uint8_t> h = wave_header_bytes(f);
  std::string b(h.begin(), h.end());
  for (uint32_t i = 0; i < held; i++) b += (char)(i * 37 + 5);
  return b;
}
