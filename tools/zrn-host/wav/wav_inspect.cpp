// inspect's judgement of a file: its RIFF chunks walked, its kind, what
// follows its counted samples, and whether its header agrees with it.
#include <ctype.h>
#include <string.h>

#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/wav/little_endian.h"
#include "tools/zrn-host/wav/wav_check.h"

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

// The encodings zrn-host decodes (through libsndfile, as its sources are
// read), by format tag: the size of format chunk each needs, the bits per
// sample and the most channels it takes (0: any). Integer PCM, float, A-law
// and mu-law carry whole samples; the extensible form carries one of those
// (its subformat, in its 40-byte chunk); the others are blocks whose decoder
// needs the fields after the chunk's 16th byte (MS ADPCM its table of at
// least 7 coefficient pairs), and GSM 6.10 and G.721 are mono only. Any
// other tag is not decoded: such a file holds no audio zrn-host or another
// program can be expected to read, whatever its chunks say.
struct Encoding {
  uint16_t tag;
  const char* name;
  uint32_t fmt_bytes;  // the format chunk's least size
  uint16_t bits;       // the bits per sample it takes; 0 for any
  uint16_t channels;   // the most channels it takes; 0 for any
};
static const Encoding k_encodings[] = {
    {1, "integer PCM", 16, 0, 0},  {3, "float", 16, 0, 0},          {6, "A-law", 16, 0, 0},
    {7, "mu-law", 16, 0, 0},       {0xFFFE, "extensible", 40, 0, 0}, {2, "MS ADPCM", 50, 4, 0},
    {0x11, "IMA ADPCM", 20, 4, 0}, {0x31, "GSM 6.10", 20, 0, 1},    {0x40, "G.721 ADPCM", 20, 4, 1},
    {0x55, "MPEG layer 3", 30, 0, 0},
};

// The most of a format chunk the checks read.
#define FMT_READ_BYTES 50u

// Formats whose frames are whole samples of whole bytes, so that the block
// alignment and the byte rate follow from the others: integer PCM, float,
// A-law, mu-law, and the extensible form (whose bit count is the container's).
static bool framed_format(uint16_t format) {
  return format == 1 || format == 3 || format == 6 || format == 7 || format == 0xFFFE;
}

// The tag an extensible format chunk's subformat names (`fmt`, the chunk's
// first 40 bytes): integer PCM, float, A-law or mu-law by the standard
// subformat GUIDs, integer PCM or float by the B-format (ambisonic) ones;
// 0 for any other.
static uint16_t extensible_subformat(const uint8_t* fmt) {
  static const uint8_t k_tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                     0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  static const uint8_t k_ambisonic_tail[12] = {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44,
                                               0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
  const uint8_t* guid = fmt + 24;
  uint16_t tag = le16(guid);
  bool standard = le16(guid + 2) == 0 && !memcmp(guid + 4, k_tail, 12);
  bool ambisonic = le16(guid + 2) == 0 && !memcmp(guid + 4, k_ambisonic_tail, 12);
  if (standard && (tag == 1 || tag == 3 || tag == 6 || tag == 7)) return tag;
  if (ambisonic && (tag == 1 || tag == 3)) return tag;
  return 0;
}

// Ways a format chunk's fields contradict themselves, describe no audio, or
// an encoding zrn-host does not decode. `fmt` holds the chunk's first
// `fmt_read` bytes (at least 16, at most FMT_READ_BYTES). Of compressed
// formats the zeros, the chunk's size and the bits per sample are judged.
static void check_format(const WavHeader& h, const uint8_t* fmt, uint32_t fmt_read,
                         std::vector<std::string>* out) {
  if (h.channels == 0) out->push_back("0 channels");
  if (h.sample_rate == 0) out->push_back("sample rate 0");
  if (h.block_align == 0) out->push_back("block alignment 0");
  const Encoding* e = nullptr;
  for (const Encoding& k : k_encodings)
    if (k.tag == h.format) e = &k;
  if (!e) {
    out->push_back(wav_text("format %u, an encoding zrn-host does not decode", h.format));
    return;
  }
  if (h.fmt_size < e->fmt_bytes) {
    out->push_back(wav_text("%s (format %u) in a format chunk of %u bytes, not the %u its "
                            "decoder needs",
                            e->name, h.format, h.fmt_size, e->fmt_bytes));
    return;
  }
  if (e->bits && h.bits != e->bits) {
    out->push_back(wav_text("%s (format %u) of %u bits per sample, not %u", e->name, h.format,
                            h.bits, e->bits));
    return;
  }
  if (e->channels && h.channels > e->channels) {
    out->push_back(wav_text("%s (format %u) of %u channels, not %u", e->name, h.format,
                            h.channels, e->channels));
    return;
  }
  if (h.format == 2) {
    uint32_t pairs = le16(fmt + 20);
    if (pairs < 7 || 22 + 4 * pairs > h.fmt_size) {
      out->push_back(wav_text("MS ADPCM (format 2) with %u coefficient pairs in a format chunk "
                              "of %u bytes, not at least 7 that fit in it",
                              pairs, h.fmt_size));
      return;
    }
  }
  if (!framed_format(h.format)) return;
  uint16_t format = h.format;
  if (format == 0xFFFE && fmt_read >= 40) format = extensible_subformat(fmt);
  if (format == 0) {
    out->push_back(
        "an extensible format whose subformat is not integer PCM, float, A-law or mu-law");
    return;
  }
  if (h.bits == 0) {
    out->push_back("0 bits per sample");
    return;
  }
  // These formats fix their sample size; other readers refuse or misread the
  // rest (a 16-bit A-law file reads as twice its frames).
  if (format == 3 && h.bits != 32 && h.bits != 64)
    out->push_back(wav_text("float samples of %u bits, not 32 or 64", h.bits));
  if ((format == 6 || format == 7) && h.bits != 8)
    out->push_back(
        wav_text("%s samples of %u bits, not 8", format == 6 ? "A-law" : "mu-law", h.bits));
  uint32_t align = (uint32_t)h.channels * ((h.bits + 7u) / 8u);
  if (h.channels && h.block_align && h.block_align != align)
    out->push_back(wav_text("block alignment %u, not %u for %u channels of %u bits", h.block_align,
                            align, h.channels, h.bits));
  uint64_t byte_rate = (uint64_t)h.sample_rate * h.block_align;
  if (h.sample_rate && h.block_align && h.byte_rate != byte_rate)
    out->push_back(wav_text("bytes per second %u, not %llu (rate times block alignment)",
                            h.byte_rate, (unsigned long long)byte_rate));
}

#define RIFF_MAX_CHUNKS 4096u

// Walks the chunks from offset 12 up to the RIFF size's end (or the file's,
// when that comes first); fills the chunks, the format and data fields, and
// the first reason they do not add up to the file. A format chunk after the
// data or a second one, and a format that contradicts itself, are reasons
// too, in `*format_problems`.
static void walk_chunks(WavIo* in, WavFile* w, std::vector<std::string>* format_problems) {
  uint64_t file_bytes = w->check.file_bytes;
  uint64_t riff_end = 8 + (uint64_t)w->fields.riff_size;
  uint64_t end = riff_end < file_bytes ? riff_end : file_bytes;
  uint64_t at = 12;
  bool has_fmt = false, has_data = false;
  uint8_t fmt[FMT_READ_BYTES] = {0};
  uint32_t fmt_read = 0;
  std::string problem;
  while (problem.empty() && at < end) {
    if (w->chunks.size() == RIFF_MAX_CHUNKS) {
      problem = wav_text("more than %u chunks", RIFF_MAX_CHUNKS);
      break;
    }
    uint8_t head[8];
    if (end - at < 8 || !wav_io_read(in, at, head, 8)) {
      problem = wav_text("%llu stray bytes at offset %llu, too few for a chunk",
                         (unsigned long long)(end - at), (unsigned long long)at);
      break;
    }
    RiffChunk c;
    memcpy(c.id, head, 4);
    c.size = le32(head + 4);
    c.offset = at;
    if (!printable_id(c.id)) {
      problem = wav_text("the bytes at offset %llu are not a chunk header", (unsigned long long)at);
      break;
    }
    w->chunks.push_back(c);
    uint64_t chunk_end = at + 8 + c.size;
    if (chunk_end > end) {
      problem = chunk_end > file_bytes
                    ? wav_text(
                          "the '%s' chunk at offset %llu counts %u bytes, but the file "
                          "ends %llu bytes into it",
                          id_text(c.id).c_str(), (unsigned long long)at, c.size,
                          (unsigned long long)(file_bytes - at - 8))
                    : wav_text("the '%s' chunk at offset %llu runs past the RIFF size",
                               id_text(c.id).c_str(), (unsigned long long)at);
      break;
    }
    if (!memcmp(c.id, "fmt ", 4) && has_fmt && format_problems->empty())
      format_problems->push_back(
          wav_text("a second format chunk at offset %llu", (unsigned long long)at));
    if (!memcmp(c.id, "fmt ", 4) && has_data && format_problems->empty())
      format_problems->push_back(wav_text(
          "the format chunk at offset %llu comes after the data chunk", (unsigned long long)at));
    if (!memcmp(c.id, "fmt ", 4) && !has_fmt) {
      fmt_read = c.size < FMT_READ_BYTES ? c.size : FMT_READ_BYTES;
      const uint8_t* f = fmt;
      if (c.size < 16 || !wav_io_read(in, at + 8, fmt, fmt_read)) {
        problem = wav_text("a format chunk of %u bytes, fewer than 16", c.size);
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
  if (problem.empty() && riff_end > file_bytes)
    problem = wav_text("the RIFF size counts %llu bytes more than the file holds",
                       (unsigned long long)(riff_end - file_bytes));
  if (problem.empty() && riff_end < file_bytes)
    problem = wav_text("%llu bytes follow the RIFF size's end",
                       (unsigned long long)(file_bytes - riff_end));
  if (problem.empty() && !has_fmt) problem = "no format chunk";
  if (problem.empty() && !has_data) problem = "no data chunk";
  w->has_fields = has_fmt && has_data;
  if (!problem.empty()) w->problems.push_back(problem);
  if (has_fmt) check_format(w->fields, fmt, fmt_read, format_problems);
}

// The Wave64 file's first GUID ("riff") and the one at offset 24 ("wave").
static const uint8_t k_w64_riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
static const uint8_t k_w64_wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                       0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// RF64 or Wave64 by the first 40 bytes, FLAC by its "fLaC" marker, or
// WAV_NOT_RIFF.
static WavKind other_kind(WavIo* in) {
  uint8_t b[40];
  if (!wav_io_read(in, 0, b, 12)) return WAV_NOT_RIFF;
  if ((!memcmp(b, "RF64", 4) || !memcmp(b, "BW64", 4)) && !memcmp(b + 8, "WAVE", 4))
    return WAV_RF64;
  if (!memcmp(b, "fLaC", 4)) return WAV_FLAC;
  if (wav_io_read(in, 0, b, 40) && !memcmp(b, k_w64_riff, 16) && !memcmp(b + 24, k_w64_wave, 16))
    return WAV_WAVE64;
  return WAV_NOT_RIFF;
}

// A chunk id as programs write them: a letter, then letters, digits or spaces.
static bool chunk_like_id(const uint8_t* id) {
  if (!isalpha(id[0])) return false;
  for (int i = 1; i < 4; i++)
    if (!isalnum(id[i]) && id[i] != ' ') return false;
  return true;
}

// An ID3v2 tag's header at `b` (10 bytes): its whole length, footer
// included, or 0 when it is none.
static uint64_t id3v2_length(const uint8_t* b) {
  if (memcmp(b, "ID3", 3) || b[3] == 0xFF || b[4] == 0xFF) return 0;
  for (int i = 6; i < 10; i++)
    if (b[i] & 0x80) return 0;
  uint64_t size = (uint64_t)b[6] << 21 | (uint64_t)b[7] << 14 | (uint64_t)b[8] << 7 | b[9];
  return 10 + size + (b[5] & 0x10 ? 10 : 0);
}

// How far back from the end the search for tags behind uncounted samples goes.
#define TRAILING_SEARCH_BYTES (16u << 20)

// What the bytes from `from` (just after the samples a header counts) to the
// end hold that is not audio, in words, or "". Right at `from` (or after its
// pad byte): a chunk another program writes, or an ID3v2 tag. Further on,
// within the last 16 MiB: a run of well-formed chunks and ID3 tags that ends
// exactly at the end of the file, or an ID3v1 tag ("TAG" 128 bytes from the
// end); the earliest such run is named. Random samples form one rarely: a
// chunk-like id (about 0.3%) with a size that lands exactly on the end (2 in
// 2^32) at each of up to 16 Mi places, under 1 in 50,000 captures.
static std::string tags_after(WavIo* in, uint64_t from, bool odd) {
  uint64_t end = in->file_bytes;
  for (uint64_t at = from; at <= from + (odd ? 1 : 0) && at + 8 <= end; at++) {
    uint8_t b[10] = {0};
    if (!wav_io_read(in, at, b, end - at < 10 ? 8 : 10)) break;
    if (known_chunk((const char*)b))
      return wav_text(
          "the samples the header counts are followed by a '%s' chunk at offset "
          "%llu",
          id_text((const char*)b).c_str(), (unsigned long long)at);
    if (id3v2_length(b))
      return wav_text("the samples the header counts are followed by an ID3v2 tag at offset %llu",
                      (unsigned long long)at);
  }
  uint64_t start = end - from > TRAILING_SEARCH_BYTES ? end - TRAILING_SEARCH_BYTES : from;
  size_t n = (size_t)(end - start);
  std::vector<uint8_t> b(n);
  if (n == 0 || !wav_io_read(in, start, b.data(), n)) return "";
  // reach[p]: from window offset p on, the bytes are tags and chunks up to
  // the end; what[p] says which one starts there (1 chunk, 2 ID3v2, 3 ID3v1).
  std::vector<uint8_t> what(n + 1, 0);
  std::vector<bool> reach(n + 1, false);
  reach[n] = true;
  size_t first = n;
  for (size_t p = n; p-- > 0;) {
    if (n >= 128 && p == n - 128 && !memcmp(&b[p], "TAG", 3)) {
      what[p] = 3;
    } else if (p + 10 <= n && id3v2_length(&b[p]) && id3v2_length(&b[p]) <= n - p &&
               reach[p + id3v2_length(&b[p])]) {
      what[p] = 2;
    } else if (p + 8 <= n && chunk_like_id(&b[p])) {
      uint64_t size = le32(&b[p + 4]);
      uint64_t after = p + 8 + size;
      if ((after <= n && reach[after]) || (size & 1 && after + 1 <= n && reach[after + 1]))
        what[p] = 1;
    }
    reach[p] = what[p] != 0;
    if (reach[p]) first = p;
  }
  if (first == n) return "";
  std::string thing = what[first] == 3   ? "an ID3v1 tag"
                      : what[first] == 2 ? "an ID3v2 tag"
                                         : "a '" + id_text((const char*)&b[first]) + "' chunk";
  return wav_text("the bytes after the samples the header counts end in %s at offset %llu",
                  thing.c_str(), (unsigned long long)(start + first));
}

// Right at `from` (or after its pad byte): bytes that begin a chunk's id, a
// four-character code of printable ASCII (as far as the file goes), which
// the checks above cannot name: a chunk cut short to fewer than the 8 bytes
// of its header, whose id is as far as it got; or, after a header that
// counts samples, any chunk. The filter counts its samples only when it
// closes the file, so nothing of its own follows them then, and a chunk's
// start is another program's. A capture killed before its close counts
// none and its samples start at `from`, so there only a start too short for
// a chunk's header is told (a killed capture of fewer than 8 sample bytes
// that look so is refused, losing nothing).
static std::string chunk_start(WavIo* in, uint64_t from, bool odd, bool counted) {
  uint64_t end = in->file_bytes;
  for (uint64_t at = from; at <= from + (odd ? 1 : 0) && at < end; at++) {
    uint64_t left = end - at;
    size_t n = left < 4 ? (size_t)left : 4;
    char id[4];
    if (!wav_io_read(in, at, id, n)) break;
    bool code = true;
    for (size_t i = 0; i < n; i++) code = code && id[i] >= 0x20 && id[i] <= 0x7E;
    if (!code) continue;
    std::string text(id, n);
    if (left < 8)
      return wav_text(
          "the samples the header counts are followed by %llu byte%s at offset %llu that begin%s "
          "a chunk ('%s'), too few for its header",
          (unsigned long long)left, left == 1 ? "" : "s", (unsigned long long)at,
          left == 1 ? "s" : "", text.c_str());
    if (counted)
      return wav_text("the samples the header counts are followed by a '%s' chunk at offset %llu",
                      text.c_str(), (unsigned long long)at);
  }
  return "";
}

// What the bytes after the samples a header counts (from `from` to the end)
// hold that is not audio, in words, or "": a tag or chunk tags_after finds,
// or the start of a chunk chunk_start finds. `counted`: the header counts
// samples.
static std::string trailing_non_audio(WavIo* in, uint64_t from, bool odd, bool counted) {
  std::string found = tags_after(in, from, odd);
  return found.empty() ? chunk_start(in, from, odd, counted) : found;
}

// What a valid WAV holds beyond, or instead of, the capture layout.
static std::string differences(const WavFile& w) {
  std::vector<std::string> d;
  wav_check_layout(w.fields, &d);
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
    d.push_back(wav_text("a '%s' chunk %s the samples", id_text(c.id).c_str(),
                         seen_data ? "after" : "before"));
  }
  std::string text;
  for (const std::string& t : d) text += (text.empty() ? "" : ", ") + t;
  return text.empty() ? "laid out otherwise" : text;
}

// wav_inspect_io as far as the reads go.
static WavFile inspect_io(WavIo* in) {
  WavFile w{};
  w.check = wav_check_io(in);
  if (!w.check.readable) return w;
  uint64_t file_bytes = w.check.file_bytes;
  uint8_t head[12];
  if (file_bytes < 12 || !wav_io_read(in, 0, head, 12) || memcmp(head, "RIFF", 4) ||
      memcmp(head + 8, "WAVE", 4)) {
    w.kind = other_kind(in);
    if (wav_is_sound_kind(w.kind)) {
      std::string broken = wav_64bit_chunk_problem(in, w.kind);
      if (!broken.empty()) {
        w.problems.push_back(broken);
        w.summary = std::string(wav_sound_kind_words(w.kind)) + " that is not valid: " + broken;
        return w;
      }
      // Its chunks add up: judged further by wav_check_sound where this build
      // has libsndfile.
      w.unchecked = true;
      w.problems.push_back(wav_text("%s, which this build of zrn-host cannot read (built "
                                    "without libsndfile)",
                                    wav_sound_kind_words(w.kind)));
      w.summary = std::string(wav_sound_kind_words(w.kind)) + ", not checked";
      return w;
    }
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
  std::vector<std::string> format_problems;
  walk_chunks(in, &w, &format_problems);
  bool chunks_valid = w.problems.empty();
  bool format_valid = format_problems.empty();
  bool capture_layout = w.check.has_header && w.check.layout_problems.empty();
  bool padded = false;
  if (capture_layout) {
    w.fields = w.check.header;
    w.has_fields = true;
    uint64_t data = w.fields.data_size;
    uint64_t counted_end = WAVE_HEADER_BYTES + data;
    // Odd data (8-bit mono: whole frames) and the one byte after it that
    // its RIFF size counts: the pad a RIFF chunk of odd size takes, as a join
    // writes it (the filter never does). Nothing after it.
    padded = (data & 1u) && data % w.fields.block_align == 0 &&
             file_bytes == counted_end + 1 && (uint64_t)w.fields.riff_size == data + 37 &&
             chunks_valid;
    if (counted_end < file_bytes && !padded)
      w.after_samples = trailing_non_audio(in, counted_end, data & 1u, data > 0);
  }
  if (capture_layout && (w.check.size_problems.empty() || padded)) {
    w.kind = WAV_CAPTURE;
    w.valid = true;
    w.problems.clear();
    w.summary = wav_text(
        "a capture in the filter's 44-byte layout, %llu frames%s; its header agrees with the "
        "file",
        (unsigned long long)(w.fields.data_size / w.fields.block_align),
        padded ? ", and a pad byte after the odd-sized samples" : "");
  } else if (chunks_valid && !format_valid) {
    w.kind = WAV_OTHER;
    w.problems = format_problems;
    w.summary = "a RIFF/WAVE file that is not a valid WAV: " + w.problems[0];
  } else if (chunks_valid && (!capture_layout || w.chunks.size() > 2 || w.fields.data_size & 1u)) {
    w.kind = WAV_OTHER;
    w.valid = true;
    w.summary = "a valid WAV file, not a capture: " + differences(w);
  } else if (capture_layout) {
    w.kind = WAV_CAPTURE;
    w.problems = w.check.size_problems;
    w.summary = "a capture in the filter's 44-byte layout whose header disagrees with the file: " +
                w.problems[0];
  } else {
    w.kind = WAV_OTHER;
    w.problems.insert(w.problems.end(), format_problems.begin(), format_problems.end());
    w.summary = "a RIFF/WAVE file whose chunks do not add up: " + w.problems[0];
  }
  return w;
}

WavFile wav_inspect_io(WavIo* in) {
  WavFile w = inspect_io(in);
  if (!in->read_failed && w.unchecked) wav_check_sound(in, &w);
  if (!in->read_failed) return w;
  WavFile failed{};
  failed.open_failure = "a read failed";
  return failed;
}

// wav_inspect under `mode`'s lock.
static WavFile inspect_held(const char* path, HoldMode mode) {
  HeldFile f;
  WavIo io;
  WavFile w{};
  HoldResult r = wav_io_hold(path, mode, &f, &io, &w.open_failure);
  w.in_use = r == HOLD_IN_USE;
  if (r != HOLD_TAKEN) return w;
  w = wav_inspect_io(&io);
  held_close(&f);
  return w;
}

WavFile wav_inspect(const char* path) { return inspect_held(path, HOLD_READ); }
WavFile wav_inspect_locked(const char* path) { return inspect_held(path, HOLD_SHARED); }

const char* wav_kind_name(WavKind k) {
  static const char* const names[] = {"not-wav", "capture", "wav", "rf64", "wave64", "flac"};
  return names[k];
}

const char* wav_sound_kind_words(WavKind k) {
  switch (k) {
    case WAV_RF64:
      return "an RF64 file (a WAV with 64-bit sizes)";
    case WAV_WAVE64:
      return "a Wave64 file (a WAV with 64-bit sizes and GUID chunk names)";
    case WAV_FLAC:
      return "a FLAC file";
    default:
      return "";
  }
}

const char* wav_header_word(const WavFile& w) {
  if (w.valid) return "agrees";
  return w.in_use || w.unchecked ? "unchecked" : "disagrees";
}
