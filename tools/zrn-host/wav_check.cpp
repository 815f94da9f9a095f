// The capture file's header, read back and checked against the file.
#include "tools/zrn-host/wav_check.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include <filesystem>
#include <fstream>

#include "tools/zrn-host/host_os.h"

// Decodes a WAV header, lists how it departs from the capture layout and from the file's length,
// and classifies the file with a walk of its chunks. wav_check supplies the header and two problem
// lists; wav_inspect adds the walk's result and picks a kind and summary from both. wav_levels and
// capture_set_frames go on only with an empty layout list, which bounds the channel count and
// keeps block_align from being zero. Only capture_set_frames changes the file, and it runs
// wav_check itself first.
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

// Decodes at fixed offsets instead of copying the struct, so host byte order and struct padding do
// not matter. `b` must hold 44 bytes.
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

// The inverse of parse_header, offset for offset; a field moved in one must move in the other, or
// capture_set_frames writes back a different header than it read.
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

// Adds an entry per mismatch without stopping at the first, so differences can join them all. An
// empty list guarantees 1 or 2 channels and a block_align of 1 to 4, which later divisions and
// two-element arrays rely on.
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

// file_bytes must be at least 44 or the subtraction wraps; wav_check returns earlier for shorter
// files. A 1044-byte file of 16-bit stereo holds 1000 sample bytes, so data size 1000 and RIFF
// size 1036 agree.
static void check_sizes(const WavHeader& h, uint64_t file_bytes, std::vector<std::string>* out) {
  uint64_t held = file_bytes - WAV_HEADER_BYTES;
  if (h.data_size < held)
    out->push_back(printf_text("data size %u, but the file holds %llu sample bytes", h.data_size,
                               (unsigned long long)held));
  if (h.data_size > held)
    out->push_back(printf_text("data size %u, more than the %llu sample bytes the file holds",
                               h.data_size, (unsigned long long)held));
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
  // got keeps the parse off unfilled bytes, and file_bytes protects the subtraction in
  // check_sizes. The file stays readable with has_header false and one entry in layout_problems
  // for callers to quote.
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

// Chunks other programs put in WAV files; one of them right after the samples
// a header counts marks a file that is more than a capture cut short.
static const char k_known_chunks[][5] = {
    "LIST", "id3 ", "ID3 ", "fact", "cue ", "smpl", "inst", "bext", "JUNK", "junk", "PAD ", "acid",
    "iXML", "axml", "cart", "DISP", "PEAK", "plst", "labl", "note", "ltxt", "umid", "data", "fmt "};

static bool known_chunk(const char id[4]) {
  for (const char* k : k_known_chunks)
    if (!memcmp(id, k, 4)) return true;
  return false;
}

static bool printable_id(const char id[4]) {
  for (int i = 0; i < 4; i++)
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  return true;
}

static std::string id_text(const char id[4]) {
  std::string t(id, 4);
  for (char& ch : t)
    if (ch < 0x20 || ch > 0x7E) ch = '?';
  return t;
}

// A read that hit the end leaves the stream's error bits set, and the next read would then fail;
// clear() makes each call independent. After a short read `out` may be partly filled.
static bool read_at(std::ifstream& in, uint64_t offset, void* out, size_t bytes) {
  in.clear();
  in.seekg((std::streamoff)offset);
  in.read((char*)out, (std::streamsize)bytes);
  return in.gcount() == (std::streamsize)bytes;
}

#define RIFF_MAX_CHUNKS 4096u

// Walks the chunks from offset 12 up to the RIFF size's end (or the file's,
// when that comes first); fills the chunks, the format and data fields, and
// the first reason they do not add up to the file.
static void walk_chunks(std::ifstream& in, WavFile* w) {
  uint64_t file_bytes = w->check.file_bytes;
  uint64_t riff_end = 8 + (uint64_t)w->fields.riff_size;
  uint64_t end = riff_end < file_bytes ? riff_end : file_bytes;
  uint64_t at = 12;
  bool has_fmt = false, has_data = false;
  std::string problem;
  while (problem.empty() && at < end) {
    // Bounds the time and memory spent on a file made of empty chunks, which take only 8 bytes
    // each.
    if (w->chunks.size() == RIFF_MAX_CHUNKS) {
      problem = printf_text("more than %u chunks", RIFF_MAX_CHUNKS);
      break;
    }
    uint8_t head[8];
    if (end - at < 8 || !read_at(in, at, head, 8)) {
      problem = printf_text("%llu stray bytes at offset %llu, too few for a chunk",
                            (unsigned long long)(end - at), (unsigned long long)at);
      break;
    }
    RiffChunk c;
    memcpy(c.id, head, 4);
    c.size = le32(head + 4);
    c.offset = at;
    if (!printable_id(c.id)) {
      problem =
          printf_text("the bytes at offset %llu are not a chunk header", (unsigned long long)at);
      break;
    }
    // Stored before the length test, so a chunk that overruns is still listed as the last one,
    // though its values never reach the fields because the loop breaks first.
    w->chunks.push_back(c);
    // A data chunk of 5 bytes at offset 36 ends at 49; if the range goes on, a pad byte puts the
    // next header at 50. The 64-bit sum keeps a size near 4 GiB from wrapping.
    uint64_t chunk_end = at + 8 + c.size;
    if (chunk_end > end) {
      problem = chunk_end > file_bytes
                    ? printf_text(
                          "the '%s' chunk at offset %llu counts %u bytes, but the file "
                          "ends %llu bytes into it",
                          id_text(c.id).c_str(), (unsigned long long)at, c.size,
                          (unsigned long long)(file_bytes - at - 8))
                    : printf_text("the '%s' chunk at offset %llu runs past the RIFF size",
                                  id_text(c.id).c_str(), (unsigned long long)at);
      break;
    }
    // Only the first format chunk fills the fields; a later one is just listed. A longer chunk is
    // accepted, but only its first 16 bytes are decoded.
    if (!memcmp(c.id, "fmt ", 4) && !has_fmt) {
      uint8_t f[16];
      if (c.size < 16 || !read_at(in, at + 8, f, 16)) {
        problem = printf_text("a format chunk of %u bytes, fewer than 16", c.size);
        break;
      }
      has_fmt = true;
      memcpy(w->fields.fmt, c.id, 4);
      w->fields.fmt_size = c.size;
      w->fields.format = le16(f);
      w->fields.channels = le16(f + 2);
      w->fields.sample_rate = le32(f + 4);
      w->fields.byte_rate = le32(f + 8);
      w->fields.block_align = le16(f + 12);
      w->fields.bits = le16(f + 14);
    } else if (!memcmp(c.id, "data", 4) && !has_data) {
      has_data = true;
      memcpy(w->fields.data, c.id, 4);
      w->fields.data_size = c.size;
    }
    // An odd chunk is followed by a pad byte, unless it ends the file.
    at = chunk_end + (c.size & 1u && chunk_end < end ? 1 : 0);
  }
  // Each test needs problem to be empty, so at most one reason is stored. A RIFF size that differs
  // from the file's length is named ahead of a missing chunk.
  if (problem.empty() && riff_end > file_bytes)
    problem = printf_text("the RIFF size counts %llu bytes more than the file holds",
                          (unsigned long long)(riff_end - file_bytes));
  if (problem.empty() && riff_end < file_bytes)
    problem = printf_text("%llu bytes follow the RIFF size's end",
                          (unsigned long long)(file_bytes - riff_end));
  if (problem.empty() && !has_fmt) problem = "no format chunk";
  if (problem.empty() && !has_data) problem = "no data chunk";
  w->has_fields = has_fmt && has_data;
  if (!problem.empty()) w->problems.push_back(problem);
}

// What a valid WAV holds beyond, or instead of, the capture layout.
static std::string differences(const WavFile& w) {
  std::vector<std::string> d;
  check_layout(w.fields, &d);
  bool seen_data = false;
  for (const RiffChunk& c : w.chunks) {
    bool is_data = !memcmp(c.id, "data", 4);
    if (is_data && !seen_data) {
      seen_data = true;
      bool padded = (c.size & 1u) && c.offset + 8 + c.size < w.check.file_bytes;
      if (padded) d.push_back("a pad byte after the odd-sized samples");
      continue;
    }
    if (!memcmp(c.id, "fmt ", 4) && c.offset == 12) continue;
    d.push_back(printf_text("a '%s' chunk %s the samples", id_text(c.id).c_str(),
                            seen_data ? "after" : "before"));
  }
  std::string text;
  for (const std::string& t : d) text += (text.empty() ? "" : ", ") + t;
  return text.empty() ? "laid out otherwise" : text;
}

WavFile wav_inspect(const char* path) {
  WavFile w{};
  w.check = wav_check(path);
  if (!w.check.readable) return w;
  uint64_t file_bytes = w.check.file_bytes;
  std::ifstream in(path, std::ios::binary);
  uint8_t head[12];
  if (file_bytes < 12 || !read_at(in, 0, head, 12) || memcmp(head, "RIFF", 4) ||
      memcmp(head + 8, "WAVE", 4)) {
    w.kind = WAV_NOT_RIFF;
    // A file under 44 bytes already has its reason in layout_problems; a longer one gets a new
    // entry, so problems[0] below exists either way.
    w.problems = w.check.has_header ? std::vector<std::string>{} : w.check.layout_problems;
    if (w.check.has_header) w.problems.push_back("does not start with \"RIFF\" and \"WAVE\"");
    w.summary = file_bytes == 0 ? "not a RIFF/WAVE file: it is empty"
                                : "not a RIFF/WAVE file: " + w.problems[0];
    return w;
  }
  memcpy(w.fields.riff, head, 4);
  w.fields.riff_size = le32(head + 4);
  memcpy(w.fields.wave, head + 8, 4);
  w.riff_size_is_length = 8 + (uint64_t)w.fields.riff_size == file_bytes;
  walk_chunks(in, &w);
  bool chunks_valid = w.problems.empty();
  bool capture_layout = w.check.has_header && w.check.layout_problems.empty();
  if (capture_layout) {
    // The fixed offsets give the values even when the walk stopped early, as when the data size
    // runs past the file and the walk never recorded the data chunk.
    w.fields = w.check.header;
    w.has_fields = true;
    uint64_t counted_end = WAV_HEADER_BYTES + (uint64_t)w.fields.data_size;
    char next[4];
    // An odd size gives two places to look, without and with a pad byte: with 5 bytes counted,
    // offsets 49 and 50. Eight bytes must remain there, enough for a chunk header.
    for (uint64_t at = counted_end; at <= counted_end + (w.fields.data_size & 1u); at++)
      if (at + 8 <= file_bytes && read_at(in, at, next, 4) && known_chunk(next))
        w.chunk_after_samples = id_text(next);
  }
  if (capture_layout && w.check.size_problems.empty()) {
    w.kind = WAV_CAPTURE;
    w.valid = true;
    w.problems.clear();
    w.summary = printf_text(
        "a capture in the filter's 44-byte layout, %llu frames; its header agrees with the file",
        (unsigned long long)(w.fields.data_size / w.fields.block_align));
  } else if (chunks_valid && (!capture_layout || w.chunks.size() > 2 || w.fields.data_size & 1u)) {
    // A file in the capture layout gets here with further chunks or an odd data size. Five 8-bit
    // mono samples and a pad byte give data size 5 but 6 bytes held, which check_sizes reports
    // although the chunks add up.
    w.kind = WAV_OTHER;
    w.valid = true;
    w.summary = "a valid WAV file, not a capture: " + differences(w);
  } else if (capture_layout) {
    // size_problems cannot be empty here, or the first branch would have been taken, so
    // problems[0] exists. The size mismatches replace the walk's own reason.
    w.kind = WAV_CAPTURE;
    w.problems = w.check.size_problems;
    w.summary = "a capture in the filter's 44-byte layout whose header disagrees with the file: " +
                w.problems[0];
  } else {
    w.kind = WAV_OTHER;
    w.summary = "a RIFF/WAVE file whose chunks do not add up: " + w.problems[0];
  }
  return w;
}

// `c` must come from wav_check on the same path, as its header sets the sample width and frame
// size. An early false leaves `out` zeroed; after a read error it holds the levels of what was
// read.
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
      // 8-bit samples are unsigned with silence at 128, 16-bit ones signed. Working in int32_t
      // lets -32768 become 32768, a peak of exactly 1.0, while 32767 gives just under it.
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
  // Dividing held instead of multiplying frames keeps a huge request from overflowing; once this
  // passes, frames * frame_bytes is at most held.
  if (frames > held / frame_bytes) {
    *why = printf_text("%llu frames asked, but the file holds %llu whole frames",
                       (unsigned long long)frames, (unsigned long long)(held / frame_bytes));
    return false;
  }
  uint64_t data = frames * frame_bytes;
  // Keeps data + 36 within 32 bits, so the casts to data_size and riff_size below lose nothing.
  if (data > WAV_MAX_DATA_BYTES) {
    *why =
        printf_text("%llu sample bytes are more than a header can count", (unsigned long long)data);
    return false;
  }
  // The cut goes first: should the header write then fail, the header counts
  // more than the file holds, which repair mends from the frames present.
  std::error_code ec;
  // Also drops a trailing partial frame: with 4-byte frames and 10 bytes held, asking for 2 frames
  // cuts the file from 54 bytes to 52.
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
  // "r+b" overwrites in place; a "w" mode would empty the file and lose the samples.
  FILE* f = fopen(path, "r+b");
  if (!f) {
    *why = "cannot open the file for writing";
    return false;
  }
  // The 44 bytes fit the stream's buffer, so the flush in file_sync writes
  // them in one piece.
  bool ok = fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes && file_sync(f);
  // fclose stands first so the stream is closed even after a failed write, and its own error
  // counts as a failure too.
  ok = fclose(f) == 0 && ok;
  if (!ok) *why = "cannot write the header";
  return ok;
}

std::string dbfs_text(double magnitude) {
  // The negated test also sends NaN to "-inf", along with zero and negatives. A magnitude of 1.0
  // gives 0.00 and 0.5 gives -6.02.
  if (!(magnitude > 0)) return "-inf";
  return printf_text("%.2f", 20.0 * log10(magnitude));
}
