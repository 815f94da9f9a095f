// The level of the samples a capture holds.
#include <math.h>
#include <stdio.h>

#include "tools/zrn-host/wav/little_endian.h"
#include "tools/zrn-host/wav/wav_check.h"

bool wav_levels(const char* path, const WavCheck& c, WavLevels* out) {
  *out = WavLevels{};
  if (!c.has_header || !c.layout_problems.empty()) return false;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  bool ok = fseek(f, WAVE_HEADER_BYTES, SEEK_SET) == 0;
  uint32_t channels = c.header.channels;
  bool wide = c.header.bits == 16;
  uint32_t frame_bytes = c.header.block_align;
  double sum[2] = {0, 0};
  int32_t peak[2] = {0, 0};
  uint64_t frames = 0;
  std::vector<uint8_t> buffer(frame_bytes * 4096);
  size_t got = 0;
  while (ok && (got = fread(buffer.data(), 1, buffer.size(), f)) >= frame_bytes) {
    size_t whole = got / frame_bytes;
    for (size_t i = 0; i < whole * channels; i++) {
      int32_t v = wide ? (int16_t)le16(&buffer[2 * i]) : (int32_t)buffer[i] - 128;
      uint32_t ch = (uint32_t)(i % channels);
      int32_t m = v < 0 ? -v : v;
      if (m > peak[ch]) peak[ch] = m;
      sum[ch] += (double)v * v;
    }
    frames += whole;
    if (got % frame_bytes) break;  // a partial frame ends the samples
  }
  if (ferror(f)) ok = false;
  fclose(f);
  double scale = wide ? 32768.0 : 128.0;
  out->frames = frames;
  for (uint32_t ch = 0; ch < channels; ch++) {
    out->peak[ch] = peak[ch] / scale;
    out->rms[ch] = frames ? sqrt(sum[ch] / (double)frames) / scale : 0.0;
  }
  return ok;
}

std::string dbfs_text(double magnitude) {
  if (!(magnitude > 0)) return "-inf";
  // A full-scale peak (32767 of 32768) is -0.0003 dB: said as 0.00, never "-0.00".
  double db = 20.0 * log10(magnitude);
  return wav_text("%.2f", fabs(db) < 0.005 ? 0.0 : db);
}
