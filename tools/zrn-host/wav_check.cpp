// The capture file's header, read back and checked against the file.
#include "tools/zrn-host/wav_check.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include <filesystem>

#include "tools/zrn-host/host_os.h"

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

static void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static void put_le16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static WavHeader parse_header(const uint8_t* b) {
  WavHeader h;
  memcpy(h.riff, b, 4);
  h.riff_size = le32(b + 4);
  memcpy(h.wave, b + 8, 4);
  memcpy(h.fmt, b + 12, 4);
  h.fmt_size = le32(b + 16);
  h.format = le16(b + 20);
  h.channels = le16(b + 22);
  h.sample_rate = le32(b + 24);
  h.byte_rate = le32(b + 28);
  h.block_align = le16(b + 32);
  h.bits = le16(b + 34);
  memcpy(h.data, b + 36, 4);
  h.data_size = le32(b + 40);
  return h;
}

static void header_bytes(const WavHeader& h, uint8_t* b) {
  memcpy(b, h.riff, 4);
  put_le32(b + 4, h.riff_size);
  memcpy(b + 8, h.wave, 4);
  memcpy(b + 12, h.fmt, 4);
  put_le32(b + 16, h.fmt_size);
  put_le16(b + 20, h.format);
  put_le16(b + 22, h.channels);
  put_le32(b + 24, h.sample_rate);
  put_le32(b + 28, h.byte_rate);
  put_le16(b + 32, h.block_align);
  put_le16(b + 34, h.bits);
  memcpy(b + 36, h.data, 4);
  put_le32(b + 40, h.data_size);
}

static std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string printf_text(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

static void check_layout(const WavHeader& h, std::vector<std::string>* out) {
  if (memcmp(h.riff, "RIFF", 4)) out->push_back("does not start with \"RIFF\"");
  if (memcmp(h.wave, "WAVE", 4)) out->push_back("no \"WAVE\" at offset 8");
  if (memcmp(h.fmt, "fmt ", 4)) out->push_back("no \"fmt \" block at offset 12");
  if (h.fmt_size != 16) out->push_back(printf_text("format block size %u, not 16", h.fmt_size));
  if (h.format != 1) out->push_back(printf_text("format %u, not 1 (integer PCM)", h.format));
  if (h.channels != 1 && h.channels != 2)
    out->push_back(printf_text("%u channels, not 1 or 2", h.channels));
  if (h.bits != 8 && h.bits != 16) out->push_back(printf_text("%u bits, not 8 or 16", h.bits));
  if (h.sample_rate == 0) out->push_back("sample rate 0");
  uint32_t align = (uint32_t)h.channels * h.bits / 8;
  if (h.block_align != align)
    out->push_back(printf_text("block alignment %u, not %u", h.block_align, align));
  uint64_t byte_rate = (uint64_t)h.sample_rate * align;
  if (h.byte_rate != byte_rate)
    out->push_back(
        printf_text("bytes per second %u, not %llu", h.byte_rate, (unsigned long long)byte_rate));
  if (memcmp(h.data, "data", 4)) out->push_back("no \"data\" block at offset 36");
}

static void check_sizes(const WavHeader& h, uint64_t file_bytes, std::vector<std::string>* out) {
  uint64_t held = file_bytes - WAV_HEADER_BYTES;
  if (h.data_size != held)
    out->push_back(printf_text("data size %u, but the file holds %llu sample bytes", h.data_size,
                               (unsigned long long)held));
  if ((uint64_t)h.riff_size != (uint64_t)h.data_size + 36)
    out->push_back(printf_text("RIFF size %u, not the data size + 36 (%llu)", h.riff_size,
                               (unsigned long long)h.data_size + 36));
  if (h.block_align && held % h.block_align)
    out->push_back(printf_text("%llu sample bytes are not whole %u-byte frames",
                               (unsigned long long)held, h.block_align));
}

WavCheck wav_check(const char* path) {
  WavCheck c{};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return c;
  c.file_bytes = std::filesystem::file_size(path, ec);
  if (ec) return c;
  FILE* f = fopen(path, "rb");
  if (!f) return c;
  c.readable = true;
  uint8_t bytes[WAV_HEADER_BYTES];
  size_t got = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  if (got < WAV_HEADER_BYTES || c.file_bytes < WAV_HEADER_BYTES) {
    c.layout_problems.push_back(printf_text("%llu bytes, shorter than the 44-byte header",
                                            (unsigned long long)c.file_bytes));
    return c;
  }
  c.has_header = true;
  c.header = parse_header(bytes);
  check_layout(c.header, &c.layout_problems);
  check_sizes(c.header, c.file_bytes, &c.size_problems);
  return c;
}

bool wav_levels(const char* path, const WavCheck& c, WavLevels* out) {
  *out = WavLevels{};
  if (!c.has_header || !c.layout_problems.empty()) return false;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  bool ok = fseek(f, WAV_HEADER_BYTES, SEEK_SET) == 0;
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

bool capture_set_frames(const char* path, uint64_t frames, std::string* why) {
  WavCheck c = wav_check(path);
  if (!c.readable) {
    *why = "cannot read the file";
    return false;
  }
  if (!c.has_header || !c.layout_problems.empty()) {
    *why = "not in the capture layout: " + c.layout_problems.at(0);
    return false;
  }
  uint64_t frame_bytes = c.header.block_align;
  uint64_t held = c.file_bytes - WAV_HEADER_BYTES;
  if (frames > held / frame_bytes) {
    *why = printf_text("%llu frames asked, but the file holds %llu whole frames",
                       (unsigned long long)frames, (unsigned long long)(held / frame_bytes));
    return false;
  }
  uint64_t data = frames * frame_bytes;
  if (data > WAV_MAX_DATA_BYTES) {
    *why =
        printf_text("%llu sample bytes are more than a header can count", (unsigned long long)data);
    return false;
  }
  // The cut goes first: should the header write then fail, the header counts
  // more than the file holds, which repair mends from the frames present.
  std::error_code ec;
  if (data != held) std::filesystem::resize_file(path, WAV_HEADER_BYTES + data, ec);
  if (ec) {
    *why = "cannot cut the file: " + ec.message();
    return false;
  }
  WavHeader h = c.header;
  h.data_size = (uint32_t)data;
  h.riff_size = (uint32_t)data + 36;
  uint8_t bytes[WAV_HEADER_BYTES];
  header_bytes(h, bytes);
  FILE* f = fopen(path, "r+b");
  if (!f) {
    *why = "cannot open the file for writing";
    return false;
  }
  // The 44 bytes fit the stream's buffer, so the flush in file_sync writes
  // them in one piece.
  bool ok = fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes && file_sync(f);
  ok = fclose(f) == 0 && ok;
  if (!ok) *why = "cannot write the header";
  return ok;
}

std::string dbfs_text(double magnitude) {
  if (!(magnitude > 0)) return "-inf";
  return printf_text("%.2f", 20.0 * log10(magnitude));
}
