// A sound file as a mixer source, at the file's own rate and channel count or
// resampled and remixed to the mix's. Built on libsndfile and libsoxr where
// the build has them; without them every file is refused with a clear reason.
// Opened and measured in sound_file_open.cpp, converted to mixed samples in
// sound_file_convert.cpp, refused in sound_file_none.cpp.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/zrn-host/source/stdin_copy.h"

struct SoundFile;

// A frame count not known before the source has ended: a live stream's.
#define SOUND_FILE_UNKNOWN UINT64_MAX

struct SoundFileInfo {
  int32_t rate;  // Hz, the file's own
  uint32_t channels;
  // Frames at the file's own rate: those it holds, measured where its header
  // counts more; SOUND_FILE_UNKNOWN for a live stream.
  uint64_t frames;
  // When the file holds fewer frames than its header counts: how many of how
  // many, in words; else empty.
  std::string short_note;
};

// Control side. Opens `path` for reading; "-" is standard input. A stream on
// standard input is read to its end first (into a temporary file) so that its
// length is exact, whatever its header says; with `live` it is read as it
// comes instead, its length unknown until it ends. Null with `why` set when
// it cannot be read as sound. Any channel count is reported; the caller
// decides.
//
// Standard input read to its end is copied as stdin_copy_make copies it,
// `progress` (which may be null) told how far; the copy is removed once it
// is open, and on every failure.
SoundFile* sound_file_open(const char* path, bool live, StdinCopyProgressFn progress,
                           void* progress_context, SoundFileInfo* info, std::string* why);

// Control side, before the mix. The source delivers `rate` Hz and `channels`
// channels: resampled when the rate differs from the file's, remixed when
// the channels differ (mono to stereo duplicates the channel, stereo to mono
// averages the two). False with `why` set when it cannot (1 or 2 channels
// out, at most 2 in; a resampler refusing the ratio).
bool sound_file_set_output(SoundFile* file, int32_t rate, uint32_t channels, std::string* why);

// Linear gain applied to every sample (1.0 keeps 16-bit files bit for bit
// when neither the rate nor the channels change).
void sound_file_set_gain(SoundFile* file, double gain);

// The exact number of frames the source delivers at the output rate: the
// file's frames at its own rate times the ratio of the rates, rounded to the
// nearest; SOUND_FILE_UNKNOWN for a live stream, whose count
// sound_file_ended gives once it has ended.
uint64_t sound_file_output_frames(const SoundFile* file);

// Any thread. True once the source has delivered its last frame; then
// `delivered` is the frames it gave at the output rate and `early` whether
// it gave fewer than it should have (a read failed part-way, the file was
// cut while it played, a live WAV stream ended before the frames its header
// counts). Another live stream's end is never early here.
bool sound_file_ended(const SoundFile* file, uint64_t* delivered, bool* early);

// Why a source that ended early ended, in words: "a read failed", or for a
// live WAV stream "the stream, whose header counts N frames, ended".
const char* sound_file_early_cause(const SoundFile* file);

// Any thread. True when the file holds fewer frames than its header counts,
// found at the open (and said in `short_note`) or while it played (a read
// that failed part-way; `sound_file_ended` then gives the frames delivered).
bool sound_file_short(const SoundFile* file);

void sound_file_close(SoundFile* file);

// A ZrnSourceFn over an open SoundFile; mixer thread only. Frame f of the
// block is frame f of the output for every driver; past the end, or when a
// read fails, silence. The mixer's channel count must be the output's.
void sound_file_source(void* file, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                       uint32_t samples, uint32_t channels);
