// The capture file's 44-byte header as the tests expect it: its fields for a
// format, the canonical bytes written out field by field, and a check that
// names every field of a header that differs. Independent of the module's
// header code; no test framework, so the fuzzers and the benchmarks can use
// it too.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/format.h"

const uint32_t k_wave_header_bytes = 44;

// The fields that vary; the tags, the fmt size (16) and the format tag (1,
// PCM) are fixed.
struct WaveFields {
  uint32_t riff_size;  // data_size + 36 once the header is current
  uint32_t channels;
  uint32_t rate;
  uint32_t byte_rate;
  uint32_t block_align;
  uint32_t bits;
  uint32_t data_size;
};

// The fields of a current header for `data_bytes` sample bytes in `flags`'
// format. The byte rate is worked out in 32 bits and divided last, so that a
// rate no host sends (above 2^27 Hz) wraps as the header's rule makes it.
inline WaveFields wave_fields(uint32_t flags, int32_t rate, uint32_t data_bytes) {
  WaveFields f;
  f.riff_size = data_bytes + 36;
  f.channels = format_channels(flags);
  f.rate = (uint32_t)rate;
  f.bits = format_bits(flags);
  f.byte_rate = f.channels * f.bits * f.rate / 8;
  f.block_align = f.channels * f.bits / 8;
  f.data_size = data_bytes;
  return f;
}

// The fields as `h` (44 bytes at least) holds them.
inline WaveFields wave_fields_read(const uint8_t* h) {
  WaveFields f;
  f.riff_size = le32(h + 4);
  f.channels = le16(h + 22);
  f.rate = le32(h + 24);
  f.byte_rate = le32(h + 28);
  f.block_align = le16(h + 32);
  f.bits = le16(h + 34);
  f.data_size = le32(h + 40);
  return f;
}

// The canonical 44-byte PCM header with `f`'s fields.
inline std::vector<uint8_t> wave_header_bytes(const WaveFields& f) {
  uint8_t h[k_wave_header_bytes];
  uint32_t at = 0;
  auto put = [&](uint32_t x, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i++) h[at++] = (uint8_t)(x >> (8 * i));
  };
  auto tag = [&](const char* t) {
    memcpy(h + at, t, 4);
    at += 4;
  };
  tag("RIFF");
  put(f.riff_size, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(f.channels, 2);
  put(f.rate, 4);
  put(f.byte_rate, 4);
  put(f.block_align, 2);
  put(f.bits, 2);
  tag("data");
  put(f.data_size, 4);
  return std::vector<uint8_t>(h, h + at);
}

// "" when the `size` bytes at `h` start with exactly the header of `want`;
// otherwise every field that differs, as "name: got, want" separated by "; ".
inline std::string wave_header_mismatch(const uint8_t* h, size_t size, const WaveFields& want) {
  if (size < k_wave_header_bytes) return "no whole header: " + std::to_string(size) + " bytes";
  struct Field {
    const char* name;
    uint32_t at, bytes;
    bool is_tag;
  };
  static const Field k_fields[] = {
      {"RIFF tag", 0, 4, true},      {"RIFF size", 4, 4, false}, {"WAVE tag", 8, 4, true},
      {"fmt tag", 12, 4, true},      {"fmt size", 16, 4, false}, {"format tag", 20, 2, false},
      {"channels", 22, 2, false},    {"rate", 24, 4, false},     {"byte rate", 28, 4, false},
      {"block align", 32, 2, false}, {"bits", 34, 2, false},     {"data tag", 36, 4, true},
      {"data size", 40, 4, false},
  };
  std::vector<uint8_t> w = wave_header_bytes(want);
  auto show = [](const uint8_t* p, const Field& f) {
    if (!f.is_tag) return std::to_string(f.bytes == 2 ? le16(p) : le32(p));
    std::string text = "'";
    for (uint32_t i = 0; i < 4; i++) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", p[i]);
      text += p[i] >= 0x20 && p[i] < 0x7F ? std::string(1, (char)p[i]) : std::string(hex);
    }
    return text + "'";
  };
  std::string out;
  for (const Field& f : k_fields) {
    if (memcmp(h + f.at, w.data() + f.at, f.bytes) == 0) continue;
    if (!out.empty()) out += "; ";
    out += std::string(f.name) + ": " + show(h + f.at, f) + ", want " + show(w.data() + f.at, f);
  }
  return out;
}
