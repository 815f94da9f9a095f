// The capture file's 44-byte header read and checked against the file, over
// a held file or bytes in memory.
#include "tools/zrn-host/wav/wav_check.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/wav/little_endian.h"

// Reads fixed offsets and judges nothing, so `b` must hold all 44 bytes; the checks come after.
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

std::string wav_text(const char* format, ...) {
  // Measured first, so that a long name never cuts off the reason after it.
  va_list args, again;
  va_start(args, format);
  // The measuring pass uses up `args`, so the second pass needs a copy taken before it.
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(n > 0 ? (size_t)n : 0, '\0');
  // The extra byte is for the terminating null, which lands on the string's own.
  if (n > 0) vsnprintf(&line[0], line.size() + 1, format, again);
  va_end(again);
  return line;
}

// Appends every problem found instead of stopping at the first, so one bad header can give several
// lines.
void wav_check_layout(const WavHeader& h, std::vector<std::string>* out) {
  if (memcmp(h.riff, "RIFF", 4)) out->push_back("does not start with \"RIFF\"");
  if (memcmp(h.wave, "WAVE", 4)) out->push_back("no \"WAVE\" at offset 8");
  if (memcmp(h.fmt, "fmt ", 4)) out->push_back("no \"fmt \" block at offset 12");
  if (h.fmt_size != 16) out->push_back(wav_text("format block size %u, not 16", h.fmt_size));
  if (h.format != 1) out->push_back(wav_text("format %u, not 1 (integer PCM)", h.format));
  if (h.channels != 1 && h.channels != 2)
    out->push_back(wav_text("%u channels, not 1 or 2", h.channels));
  if (h.bits != 8 && h.bits != 16) out->push_back(wav_text("%u bits, not 8 or 16", h.bits));
  if (h.sample_rate == 0) out->push_back("sample rate 0");
  // What the header's own channels and bits imply: 2 channels of 16 bits give 4 bytes a frame, and
  // at 44100 Hz 176400 bytes a second. That product is taken in 64 bits, as a large rate would
  // wrap in 32.
  uint32_t align = (uint32_t)h.channels * h.bits / 8;
  if (h.block_align != align)
    out->push_back(wav_text("block alignment %u, not %u", h.block_align, align));
  uint64_t byte_rate = (uint64_t)h.sample_rate * align;
  if (h.byte_rate != byte_rate)
    out->push_back(
        wav_text("bytes per second %u, not %llu", h.byte_rate, (unsigned long long)byte_rate));
  if (memcmp(h.data, "data", 4)) out->push_back("no \"data\" block at offset 36");
}

// Needs a file of at least 44 bytes, or the subtraction wraps; wav_check_io returns before this
// for a shorter one.
static void check_sizes(const WavHeader& h, uint64_t file_bytes, std::vector<std::string>* out) {
  uint64_t held = file_bytes - WAVE_HEADER_BYTES;
  if (h.data_size < held)
    out->push_back(wav_text("data size %u, but the file holds %llu sample bytes", h.data_size,
                            (unsigned long long)held));
  if (h.data_size > held)
    out->push_back(wav_text("data size %u, more than the %llu sample bytes the file holds",
                            h.data_size, (unsigned long long)held));
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes: 1000 sample
  // bytes make it 1036. The sum is widened so that a data size near 4 GiB does not wrap.
  if ((uint64_t)h.riff_size != (uint64_t)h.data_size + 36)
    out->push_back(wav_text("RIFF size %u, not the data size + 36 (%llu)", h.riff_size,
                            (unsigned long long)h.data_size + 36));
  // Tests the bytes the file holds, not the header's count; a block alignment of 0 is skipped,
  // since it would divide by zero.
  if (h.block_align && held % h.block_align)
    out->push_back(wav_text("%llu sample bytes are not whole %u-byte frames",
                            (unsigned long long)held, h.block_align));
}

// A failed read clears `readable` and sets the io's `read_failed`; a file that is too short stays
// readable, with `has_header` unset and one layout problem.
WavCheck wav_check_io(WavIo* io) {
  WavCheck c{};
  c.readable = true;
  c.file_bytes = io->file_bytes;
  uint8_t bytes[WAVE_HEADER_BYTES];
  if (c.file_bytes >= WAVE_HEADER_BYTES && !io->read_at(io->context, 0, bytes, sizeof bytes)) {
    io->read_failed = true;
    c.readable = false;
    return c;
  }
  if (c.file_bytes < WAVE_HEADER_BYTES) {
    c.layout_problems.push_back(
        wav_text("%llu bytes, shorter than the 44-byte header", (unsigned long long)c.file_bytes));
    return c;
  }
  c.has_header = true;
  c.header = parse_header(bytes);
  wav_check_layout(c.header, &c.layout_problems);
  check_sizes(c.header, c.file_bytes, &c.size_problems);
  return c;
}

static bool held_read_at(void* f, uint64_t offset, void* out, size_t bytes) {
  return held_read((HeldFile*)f, offset, out, bytes);
}
static bool held_write_at(void* f, uint64_t offset, const void* in, size_t bytes) {
  return held_write((HeldFile*)f, offset, in, bytes);
}
static bool held_cut_to(void* f, uint64_t bytes) { return held_cut((HeldFile*)f, bytes); }
static bool held_sync_now(void* f) { return held_sync((HeldFile*)f); }

// `io` keeps the pointer `f`, so `f` must stay in place while `io` is used. On HOLD_TAKEN the
// caller closes `f`; when the length cannot be read it is closed here.
HoldResult wav_io_hold(const char* path, HoldMode mode, HeldFile* f, WavIo* io, std::string* why) {
  *io = WavIo{f, 0, held_read_at, held_write_at, held_cut_to, held_sync_now, false};
  HoldResult r = file_hold(path, mode, f, why);
  if (r == HOLD_TAKEN && !held_length(f, &io->file_bytes)) {
    held_close(f);
    *why = "its length cannot be read";
    return HOLD_FAILED;
  }
  return r;
}

WavCheck wav_check(const char* path) {
  HeldFile f;
  WavIo io;
  std::string why;
  // No close is needed on this path, since wav_io_hold has already let go of a file whose length
  // it could not read. The reason in `why` is dropped.
  if (wav_io_hold(path, HOLD_READ, &f, &io, &why) != HOLD_TAKEN) return WavCheck{};
  WavCheck c = wav_check_io(&io);
  held_close(&f);
  return c;
}

// Chunks other programs put in WAV files; one of them right after the samples
// a header counts marks a file that is more than a capture cut short.
