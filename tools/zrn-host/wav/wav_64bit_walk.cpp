// The chunks of an RF64 or Wave64 file walked as the RIFF walk does a WAV's:
// every chunk within the file and the RIFF size its length. inspect asks it
// before libsndfile reads such a file, so that libsndfile is given only a
// file whose sizes hold together (its reader spins on some that do not).
#include <string.h>

#include "tools/zrn-host/wav/little_endian.h"
#include "tools/zrn-host/wav/wav_check.h"

#define WALK_MAX_CHUNKS 4096u

static uint64_t le64(const uint8_t* p) { return (uint64_t)le32(p + 4) << 32 | le32(p); }

// What a walk ending at `at` says of a file of `length` bytes whose RIFF
// size gives `riff_end`, having found the format and data chunks or not.
static std::string walk_end(uint64_t riff_end, uint64_t length, bool has_fmt, bool has_data) {
  if (riff_end > length)
    return wav_text("the RIFF size counts %llu bytes more than the file holds",
                    (unsigned long long)(riff_end - length));
  if (riff_end < length)
    return wav_text("%llu bytes follow the RIFF size's end", (unsigned long long)(length - riff_end));
  if (!has_fmt) return "no format chunk";
  if (!has_data) return "no data chunk";
  return "";
}

// The first sub-chunk of the LIST chunk whose body is `size` bytes at
// `body` that runs past the list's end, in words; "" when they all fit.
// (libsndfile spins on a list whose sub-chunk counts more than it holds.)
static std::string list_problem(WavIo* in, uint64_t body, uint64_t size, uint64_t chunk_at) {
  uint64_t end = body + size;
  uint64_t at = body + 4;  // after the list's type
  for (unsigned n = 0; at + 8 <= end; n++) {
    if (n == WALK_MAX_CHUNKS) return wav_text("more than %u chunks", WALK_MAX_CHUNKS);
    uint8_t c[8];
    if (!wav_io_read(in, at, c, 8)) return "";
    uint64_t sub = le32(c + 4);
    if (sub > end - at - 8)
      return wav_text(
          "the 'LIST' chunk at offset %llu holds a sub-chunk at offset %llu that counts %llu "
          "bytes, past the list's end",
          (unsigned long long)chunk_at, (unsigned long long)at, (unsigned long long)sub);
    at += 8 + sub + (sub & 1u);
  }
  return "";
}

// RF64: "RF64" (or "BW64"), a 32-bit RIFF size (0xFFFFFFFF: the ds64 chunk's
// holds it), "WAVE", then a ds64 chunk with the 64-bit RIFF size, data size
// and frame count and a table of other chunks' 64-bit sizes; a chunk whose
// 32-bit size is 0xFFFFFFFF takes its size from there.
static std::string rf64_problem(WavIo* in) {
  uint64_t length = in->file_bytes;
  uint8_t head[48];
  if (!wav_io_read(in, 0, head, 48) || memcmp(head + 12, "ds64", 4))
    return "no ds64 chunk (the 64-bit sizes) right after the RF64 header";
  uint32_t ds64_size = le32(head + 16);
  if (ds64_size < 28 || 20 + (uint64_t)ds64_size > length)
    return wav_text("a ds64 chunk of %u bytes, not the 28 or more its sizes take within the file",
                    ds64_size);
  uint32_t riff32 = le32(head + 4);
  uint64_t riff_size = riff32 == 0xFFFFFFFFu ? le64(head + 20) : riff32;
  uint64_t data_size = le64(head + 28);
  uint32_t table = ds64_size >= 32 ? le32(head + 44) : 0;
  if (table > (ds64_size - 32) / 12)
    return wav_text("a ds64 chunk of %u bytes, too small for its table of %u sizes", ds64_size,
                    table);
  uint64_t riff_end = riff_size > UINT64_MAX - 8 ? UINT64_MAX : 8 + riff_size;
  uint64_t end = riff_end < length ? riff_end : length;
  uint64_t at = 20 + (uint64_t)ds64_size + (ds64_size & 1u);
  bool has_fmt = false, has_data = false;
  for (unsigned n = 0; at < end; n++) {
    if (n == WALK_MAX_CHUNKS) return wav_text("more than %u chunks", WALK_MAX_CHUNKS);
    uint8_t c[8];
    if (end - at < 8 || !wav_io_read(in, at, c, 8))
      return wav_text("%llu stray bytes at offset %llu, too few for a chunk",
                      (unsigned long long)(end - at), (unsigned long long)at);
    for (int i = 0; i < 4; i++)
      if (c[i] < 0x20 || c[i] > 0x7E)
        return wav_text("the bytes at offset %llu are not a chunk header", (unsigned long long)at);
    uint64_t size = le32(c + 4);
    if (size == 0xFFFFFFFFu) {
      bool found = !memcmp(c, "data", 4);
      if (found) size = data_size;
      for (uint32_t k = 0; !found && k < table; k++) {
        uint8_t entry[12];
        if (!wav_io_read(in, 48 + 12 * (uint64_t)k, entry, 12)) break;
        if (!memcmp(entry, c, 4)) {
          size = le64(entry + 4);
          found = true;
        }
      }
      if (!found)
        return wav_text("the '%.4s' chunk at offset %llu gives no size, and the ds64 chunk none",
                        (const char*)c, (unsigned long long)at);
    }
    if (size > end - at - 8)
      return wav_text("the '%.4s' chunk at offset %llu counts %llu bytes, past the %s", (const char*)c,
                      (unsigned long long)at, (unsigned long long)size,
                      end == length ? "file's end" : "RIFF size");
    if (!memcmp(c, "LIST", 4) && size >= 4) {
      std::string list = list_problem(in, at + 8, size, at);
      if (!list.empty()) return list;
    }
    has_fmt = has_fmt || !memcmp(c, "fmt ", 4);
    has_data = has_data || !memcmp(c, "data", 4);
    uint64_t chunk_end = at + 8 + size;
    at = chunk_end + (size & 1u && chunk_end < end ? 1 : 0);
  }
  return walk_end(riff_end, length, has_fmt, has_data);
}

// Wave64: 16-byte GUIDs for names and 64-bit sizes that count the 24-byte
// chunk header, each chunk starting on an 8-byte boundary; the RIFF size is
// the whole file's.
static std::string wave64_problem(WavIo* in) {
  // The format and data chunks' GUIDs: the name, then the tail every
  // Wave64 name but the RIFF one shares (the WAVE GUID's, from offset 28).
  uint8_t head[40];
  uint64_t length = in->file_bytes;
  if (!wav_io_read(in, 0, head, 40)) return "shorter than a Wave64 header";
  const uint8_t* tail = head + 28;
  uint64_t riff_size = le64(head + 16);
  uint64_t end = riff_size < length ? riff_size : length;
  uint64_t at = 40;
  bool has_fmt = false, has_data = false;
  for (unsigned n = 0; at < end; n++) {
    if (n == WALK_MAX_CHUNKS) return wav_text("more than %u chunks", WALK_MAX_CHUNKS);
    uint8_t c[24];
    if (end - at < 24 || !wav_io_read(in, at, c, 24))
      return wav_text("%llu stray bytes at offset %llu, too few for a chunk",
                      (unsigned long long)(end - at), (unsigned long long)at);
    uint64_t size = le64(c + 16);
    if (size < 24 || size > end - at)
      return wav_text("the chunk at offset %llu counts %llu bytes, %s", (unsigned long long)at,
                      (unsigned long long)size,
                      size < 24 ? "fewer than its own header"
                      : end == length ? "past the file's end"
                                      : "past the RIFF size");
    bool named = !memcmp(c + 4, tail, 12);
    has_fmt = has_fmt || (named && !memcmp(c, "fmt ", 4));
    has_data = has_data || (named && !memcmp(c, "data", 4));
    uint64_t chunk_end = at + size;
    uint64_t aligned = (chunk_end + 7) & ~(uint64_t)7;
    at = aligned <= end ? aligned : chunk_end;
  }
  return walk_end(riff_size, length, has_fmt, has_data);
}

std::string wav_64bit_chunk_problem(WavIo* in, WavKind kind) {
  if (kind == WAV_RF64) return rf64_problem(in);
  if (kind == WAV_WAVE64) return wave64_problem(in);
  return "";
}
