// Reading a capture file back: its 44-byte header, how the header agrees with
// the file, which kind of WAV file it is by its RIFF chunks, and the level of
// the samples it holds.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#define WAV_HEADER_BYTES 44u
// The most sample bytes the 32-bit sizes can count (the RIFF size is 36 more).
#define WAV_MAX_DATA_BYTES (0xFFFFFFFFull - 36)

struct WavHeader {
  char riff[4];        // "RIFF"
  uint32_t riff_size;  // sample bytes + 36
  char wave[4];        // "WAVE"
  char fmt[4];         // "fmt "
  uint32_t fmt_size;   // 16
  uint16_t format;     // 1, integer PCM
  uint16_t channels;
  uint32_t sample_rate;
  uint32_t byte_rate;    // sample_rate * block_align
  uint16_t block_align;  // channels * bits / 8
  uint16_t bits;
  char data[4];        // "data"
  uint32_t data_size;  // sample bytes
};

struct WavCheck {
  bool readable;  // the file opened and its length is known
  uint64_t file_bytes;
  bool has_header;  // at least 44 bytes, so `header` is filled
  WavHeader header;
  // Ways the file is not a 44-byte-header PCM WAV of 8 or 16 bits (what the
  // filter writes); empty when it is one. Sizes aside.
  std::vector<std::string> layout_problems;
  // Ways the header's sizes disagree with the file's length.
  std::vector<std::string> size_problems;
};

// Reads the header of `path` and checks it against the file: the layout, then
// the sizes (data size equal to the bytes after the header, RIFF size 36 more,
// whole frames). Never changes the file.
WavCheck wav_check(const char* path);

inline bool wav_agrees(const WavCheck& c) {
  return c.has_header && c.layout_problems.empty() && c.size_problems.empty();
}

// One chunk of a RIFF file as its 8-byte header gives it.
struct RiffChunk {
  char id[4];
  uint32_t size;    // the bytes it counts, its pad byte not included
  uint64_t offset;  // of its header in the file
};

enum WavKind {
  WAV_NOT_RIFF,  // not a RIFF/WAVE file at all
  WAV_CAPTURE,   // the filter's 44-byte layout with nothing else
  WAV_OTHER,     // a RIFF/WAVE file in another layout
};

struct WavFile {
  WavCheck check;  // the first 44 bytes against the capture layout
  WavKind kind;
  // The header agrees with the file: a capture whose sizes agree, or another
  // WAV whose chunks add up to its RIFF size, which is the file's length.
  bool valid;
  std::string summary;  // which file it is, and how it agrees or not, in one line
  // For a capture, the ways its sizes disagree; otherwise the reason it is
  // not a valid WAV. Empty when valid.
  std::vector<std::string> problems;
  std::vector<RiffChunk> chunks;  // in file order, as far as they could be walked
  bool has_fields;                // `fields` holds the format and data chunks' values
  WavHeader fields;               // for a capture, its header
  bool riff_size_is_length;       // RIFF size + 8 is the file's length
  // A capture whose header counts fewer sample bytes than follow it: the id
  // of a known chunk that starts right after the counted ones, or "".
  std::string chunk_after_samples;
};

// Reads `path`'s header and walks its RIFF chunks; never changes the file.
// `check.readable` false when it cannot be read. The walk stops at the first
// chunk that does not fit and after 4096 chunks.
WavFile wav_inspect(const char* path);

struct WavLevels {
  uint64_t frames;  // whole frames read after the header
  double peak[2];   // magnitude, 1.0 = full scale (32768 or 128 steps)
  double rms[2];
};

// Peak and RMS level per channel of the whole frames after the header, as
// the file holds them (whatever the header's data size says). False when the
// layout is not one `wav_check` accepts or the file cannot be read.
bool wav_levels(const char* path, const WavCheck& check, WavLevels* out);

// Control side. For a file in the filter's 44-byte capture layout: sets the
// RIFF and data sizes to count `frames` whole frames, cuts the file to
// 44 + frames * frame bytes, rewrites the header with one write and syncs
// the file. False with `why` set, and the file unchanged, when it is not in
// that layout, holds fewer than `frames` whole frames, or would count more
// than a header can; false also when a step fails (a cut made before a failed
// header write leaves a header counting more than the file, which repair
// mends). `frames` equal to what the file holds only rewrites the sizes.
bool capture_set_frames(const char* path, uint64_t frames, std::string* why);

// A level in dBFS with two decimals, or "-inf" for silence.
std::string dbfs_text(double magnitude);
