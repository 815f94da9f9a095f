// The level of the samples a capture holds.
#include <math.h>
#include <stdio.h>

#include "tools/zrn-host/wav/little_endian.h"
#include "tools/zrn-host/wav/wav_check.h"

// Each channel's largest magnitude and sum of squares, over `frames`
// frames from `p`, added into peak[] and squares[]. A loop per layout, each
// frame one load, with no division and no branch: loops the compiler turns
// into vector steps.
struct ChannelLevels {
  int32_t peak[2];
  uint64_t squares[2];  // at most 2^30 a sample
};

static inline void add_sample(int32_t v, int32_t* top, uint64_t* sum) {
  int32_t m = v < 0 ? -v : v;
  *top = m > *top ? m : *top;
  *sum += (uint32_t)(v * v);
}

static void levels16_mono(const uint8_t* p, size_t frames, ChannelLevels* l) {
  int32_t top = l->peak[0];
  uint64_t sum = 0;
  for (size_t i = 0; i < frames; i++) add_sample((int16_t)le16(p + 2 * i), &top, &sum);
  l->peak[0] = top;
  l->squares[0] += sum;
}

static void levels16_stereo(const uint8_t* p, size_t frames, ChannelLevels* l) {
  int32_t top0 = l->peak[0], top1 = l->peak[1];
  uint64_t sum0 = 0, sum1 = 0;
  for (size_t i = 0; i < frames; i++) {
    uint32_t w = le32(p + 4 * i);
    add_sample((int16_t)(w & 0xFFFF), &top0, &sum0);
    add_sample((int16_t)(w >> 16), &top1, &sum1);
  }
  l->peak[0] = top0;
  l->peak[1] = top1;
  l->squares[0] += sum0;
  l->squares[1] += sum1;
}

// Unsigned 8-bit samples, 128 the middle.
static void levels8_mono(const uint8_t* p, size_t frames, ChannelLevels* l) {
  int32_t top = l->peak[0];
  uint64_t sum = 0;
  for (size_t i = 0; i < frames; i++) add_sample((int32_t)p[i] - 128, &top, &sum);
  l->peak[0] = top;
  l->squares[0] += sum;
}

static void levels8_stereo(const uint8_t* p, size_t frames, ChannelLevels* l) {
  int32_t top0 = l->peak[0], top1 = l->peak[1];
  uint64_t sum0 = 0, sum1 = 0;
  for (size_t i = 0; i < frames; i++) {
    uint32_t w = le16(p + 2 * i);
    add_sample((int32_t)(w & 0xFF) - 128, &top0, &sum0);
    add_sample((int32_t)(w >> 8) - 128, &top1, &sum1);
  }
  l->peak[0] = top0;
  l->peak[1] = top1;
  l->squares[0] += sum0;
  l->squares[1] += sum1;
}

// Bytes read at a time, rounded down to whole frames.
#define LEVELS_READ_BYTES (1u << 20)

bool wav_levels(const char* path, const WavCheck& c, WavLevels* out) {
  *out = WavLevels{};
  if (!c.has_header || !c.layout_problems.empty()) return false;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  bool ok = fseek(f, WAVE_HEADER_BYTES, SEEK_SET) == 0;
  uint32_t channels = c.header.channels;
  bool wide = c.header.bits == 16;
  uint32_t frame_bytes = c.header.block_align;
  // The sums of squares are whole numbers, kept exactly: a file of 2^32
  // bytes holds at most 2^31 samples of at most 2^30 each.
  ChannelLevels levels{};
  uint64_t frames = 0;
  std::vector<uint8_t> buffer(LEVELS_READ_BYTES / frame_bytes * frame_bytes);
  size_t got = 0;
  while (ok && (got = fread(buffer.data(), 1, buffer.size(), f)) >= frame_bytes) {
    size_t whole = got / frame_bytes;
    if (wide)
      (channels == 1 ? levels16_mono : levels16_stereo)(buffer.data(), whole, &levels);
    else
      (channels == 1 ? levels8_mono : levels8_stereo)(buffer.data(), whole, &levels);
    frames += whole;
    if (got % frame_bytes) break;  // a partial frame ends the samples
  }
  if (ferror(f)) ok = false;
  fclose(f);
  double scale = wide ? 32768.0 : 128.0;
  out->frames = frames;
  for (uint32_t ch = 0; ch < channels; ch++) {
    out->peak[ch] = levels.peak[ch] / scale;
    out->rms[ch] = frames ? sqrt((double)levels.squares[ch] / (double)frames) / scale : 0.0;
  }
  return ok;
}

std::string dbfs_text(double magnitude) {
  if (!(magnitude > 0)) return "-inf";
  // A full-scale peak (32767 of 32768) is -0.0003 dB: said as 0.00, never "-0.00".
  double db = 20.0 * log10(magnitude);
  return wav_text("%.2f", fabs(db) < 0.005 ? 0.0 : db);
}
