// Reading a capture file back: its 44-byte header and how it agrees with the
// file (wav_check.cpp), which kind of WAV file it is by its RIFF chunks and
// whether it is valid (wav_inspect.cpp), the level of the samples it holds
// (wav_levels.cpp), and mending the sizes of one cut short (wav_repair.cpp).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/zrn-host/filter_facts.h"
#include "tools/zrn-host/os/os.h"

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

// The ways `h` is not the filter's layout (a 44-byte-header PCM WAV of 8 or
// 16 bits), sizes aside; appended to `out`, nothing when it is.
void wav_check_layout(const WavHeader& h, std::vector<std::string>* out);

// Reads the header of `path` and checks it against the file: the layout, then
// the sizes (data size equal to the bytes after the header, RIFF size 36 more,
// whole frames). Never changes the file.
WavCheck wav_check(const char* path);

// Where the chunk walk and a repair read and write: a file opened once
// (the OS shim's held file, os/os.h), or bytes in memory (the fuzz target's). Each
// function does all of its bytes or fails; `cut` also sets `file_bytes`.
struct WavIo {
  void* context;
  uint64_t file_bytes;  // the length
  bool (*read_at)(void* context, uint64_t offset, void* out, size_t bytes);
  bool (*write_at)(void* context, uint64_t offset, const void* in, size_t bytes);
  bool (*cut)(void* context, uint64_t bytes);
  bool (*sync)(void* context);
  bool read_failed;  // a read within the length failed: the walk's findings are not the file's
};

// Reads `bytes` at `offset` of `io`: false when they are not all within its
// length, and false with `read_failed` set when the read itself fails.
bool wav_io_read(WavIo* io, uint64_t offset, void* out, size_t bytes);

// wav_check over `io`: the first 44 bytes against the capture layout; not
// `readable` when they are there but cannot be read.
WavCheck wav_check_io(WavIo* io);

// Opens `path` with file_hold and makes `*io` read and write through `*f`,
// its length filled in. Close `*f` with held_close when HOLD_TAKEN.
HoldResult wav_io_hold(const char* path, HoldMode mode, HeldFile* f, WavIo* io, std::string* why);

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
  // The filter's 44-byte layout with nothing else, or with the pad byte
  // that follows odd data where a RIFF writer (a join) puts one.
  WAV_CAPTURE,
  WAV_OTHER,   // a RIFF/WAVE file in another layout
  WAV_RF64,    // an RF64 (or BW64) file: a WAV with 64-bit sizes; read by libsndfile
  WAV_WAVE64,  // a Wave64 file: 64-bit sizes, GUID chunk names; read by libsndfile
  WAV_FLAC,    // a FLAC file, as join writes one; read by libsndfile
};

// The kinds whose chunks are walked.
inline bool wav_is_riff(WavKind k) { return k == WAV_CAPTURE || k == WAV_OTHER; }
// The kinds judged through libsndfile (wav_check_sound).
inline bool wav_is_sound_kind(WavKind k) {
  return k == WAV_RF64 || k == WAV_WAVE64 || k == WAV_FLAC;
}

// The kind as the reports name it: "not-wav", "capture", "wav", "rf64",
// "wave64" or "flac".
const char* wav_kind_name(WavKind k);
// An RF64, Wave64 or FLAC kind in the words a summary opens with ("an RF64
// file (a WAV with 64-bit sizes)"); "" for the others.
const char* wav_sound_kind_words(WavKind k);

struct WavFile {
  WavCheck check;  // the first 44 bytes against the capture layout
  // Another program holds the file under the lock a recording takes (asked
  // only when it is opened with that lock); nothing else is read then.
  bool in_use;
  std::string open_failure;  // why it could not be opened, when not readable
  WavKind kind;
  // The header agrees with the file: a capture whose sizes agree, another
  // WAV whose chunks add up to its RIFF size, which is the file's length, or
  // an RF64, Wave64 or FLAC file that libsndfile reads to the last frame its
  // header counts, its sizes agreeing with the file's length.
  bool valid;
  // An RF64, Wave64 or FLAC file that this build cannot read (it has no
  // libsndfile): neither valid nor found otherwise.
  bool unchecked;
  std::string summary;  // which file it is, and how it agrees or not, in one line
  // For a capture, the ways its sizes disagree; otherwise the reason it is
  // not a valid WAV. Empty when valid.
  std::vector<std::string> problems;
  std::vector<RiffChunk> chunks;  // in file order, as far as they could be walked
  bool has_fields;                // `fields` holds the format and data chunks' values
  WavHeader fields;               // for a capture, its header
  bool riff_size_is_length;       // RIFF size + 8 is the file's length
  // A capture whose header counts fewer sample bytes than follow it: what
  // the bytes after the counted ones end in that is not audio (a chunk
  // another program's, an ID3 tag), in words with its offset; or "".
  std::string after_samples;
};

// The report's word for how `w`'s header stands with the file: "agrees",
// "disagrees", or "unchecked" (being recorded, or a form this build cannot read).
const char* wav_header_word(const WavFile& w);

// Reads `path`'s header and walks its RIFF chunks; never changes the file.
// `check.readable` false when it cannot be read. The walk stops at the first
// chunk that does not fit and after 4096 chunks. Takes no lock: the file
// may be growing.
WavFile wav_inspect(const char* path);
// The same under the lock a recording holds, shared (HOLD_SHARED): a file
// being recorded comes back with `in_use` and nothing read.
WavFile wav_inspect_locked(const char* path);
// The same over `io`, which it only reads.
WavFile wav_inspect_io(WavIo* io);

// The first reason an RF64 or Wave64 file's chunks do not add up to its
// length (a chunk past the file's end or the RIFF size, a RIFF size other
// than the length, no format or data chunk), walked as a WAV's are; "" when
// they add up, and for other kinds. inspect asks it before libsndfile reads
// the file.
std::string wav_64bit_chunk_problem(WavIo* io, WavKind kind);

// For an RF64, Wave64 or FLAC file as inspect found it by its first bytes:
// opens it with libsndfile over `io` and judges it, filling `w`'s validity,
// problems and summary; `unchecked` cleared. A build without libsndfile
// leaves `w` as it is, unchecked. A read that fails sets `io->read_failed`.
void wav_check_sound(WavIo* io, WavFile* w);

// What repair would do to a file as wav_inspect found it. Only a capture in
// the filter's layout whose RIFF size disagrees with its length is mended,
// as a kill, a crash or a copy cut short leaves it, and only when nothing
// after its counted samples is known not to be audio.
struct WavRepairPlan {
  bool mend;  // repair changes the file
  // The file needs nothing: its header agrees with it (a capture, or
  // another valid WAV). Not mended, and not a failure either.
  bool nothing_to_do;
  std::string refusal;  // why it leaves the file alone, when not mend (names no file)
  WavHeader before;     // the header as it is
  uint64_t frames;      // the whole frames the file holds, all kept
  uint32_t data_size;   // the sizes it writes
  uint32_t riff_size;
  uint64_t file_bytes;  // the length it leaves: the header and the frames
  uint64_t cut_bytes;   // taken off the end: a partial frame
};

// Decides; changes nothing.
WavRepairPlan wav_repair_plan(const WavFile& w);

struct WavRepair {
  WavFile file;  // as it was found
  WavRepairPlan plan;
  // The plan carried out: the two sizes written, the partial frame cut off,
  // the file synced. False when refused or a step failed.
  bool mended;
  // A step that failed and what the file holds now: as it was, or mended but
  // not confirmed on the disk; "" when none failed.
  std::string failure;
};

// Control side. Opens `path` once, under the lock a recording holds,
// exclusive (a file being recorded is refused), and holds it while it reads,
// decides, writes the sizes, cuts, and syncs. A refusal changes no byte; a
// failed step puts the old header back, so the file is as it was or mended.
WavRepair wav_repair(const char* path);
// The same over `io`.
WavRepair wav_repair_io(WavIo* io);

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
// RIFF and data sizes to count `frames` whole frames with one header write,
// cuts the file to 44 + frames * frame bytes and syncs it, all through one
// open under the exclusive lock (waiting a while for an inspect or a repair
// that holds it to finish). False with `why` set, and the file unchanged,
// when it is not in that layout, holds fewer than `frames` whole frames,
// would count more than a header can, or stays held by another program;
// false also when a step fails: a failed write or cut puts the old header
// back, a failed sync leaves the change made but not confirmed on the disk.
// `frames` equal to what the file holds only rewrites the sizes.
bool capture_set_frames(const char* path, uint64_t frames, std::string* why);
// The same over `io`.
bool capture_set_frames_io(WavIo* io, uint64_t frames, std::string* why);

// The sizes a writer that cannot seek back (one writing to a pipe) leaves
// in a WAV header for "unknown": a data size of 0, 0x7FFFF000 (sox's),
// 0x7FFFFFFF or 0xFFFFFFFF. A source reads them as "to the end": a stream
// always, a file when the size runs past its end (such a file is a stream
// kept, not one cut short).
bool wav_placeholder_data_size(uint32_t size);
// The RIFF sizes that go with them: 0, 0x7FFFFFFF, 0xFFFFFFFF, or a
// placeholder data size plus the bytes from offset 8 to the samples, which
// begin at `samples_offset` (44 in the plain layout), as 32-bit sums give it.
bool wav_placeholder_riff_size(uint32_t size, uint64_t samples_offset);
// True when `frames` whole frames of `frame_bytes` bytes are what a
// placeholder data size other than 0 holds: what a reader counts in a
// stream whose header says "unknown". False for 0 bytes a frame.
bool wav_placeholder_frames(uint64_t frames, uint64_t frame_bytes);

// A line of at most 511 bytes the checks and repair build their reasons with.
std::string wav_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A level in dBFS with two decimals, or "-inf" for silence.
std::string dbfs_text(double magnitude);
