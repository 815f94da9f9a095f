// A FLAC stream written on every core: the frames are cut into chunks of
// whole blocks, each chunk encoded by an encoder of its own on a thread of
// its own, and the chunks' frames stitched into one stream, each numbered
// for its place in it. The stream's STREAMINFO (its length, frame sizes and
// the MD5 of all its samples) is written last, over the one left at its start.
#pragma once

#include <nettle/md5.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

// Where one chunk's frames are in the file, and the hash of the samples
// they were encoded from.
struct FlacChunkMark {
  uint64_t offset;
  uint64_t bytes;
  uint64_t frames;
  uint64_t hash;
};

struct FlacStream {
  int fd;
  int channels;
  int bits;  // 8, 16 or 24
  int rate;
  int threads;
  size_t batch_frames;           // frames buffered before they are encoded
  std::vector<int32_t> pending;  // the buffered frames, as FLAC holds them
  size_t pending_frames;
  uint64_t samples_done;  // frames written, over all channels one
  uint64_t frames_done;   // FLAC frames written
  uint32_t min_frame_bytes;
  uint32_t max_frame_bytes;
  struct md5_ctx md5;
  std::vector<uint8_t> md5_bytes;
  std::vector<FlacChunkMark> marks;
  uint64_t file_bytes;
  uint8_t head[42];     // "fLaC" and the final STREAMINFO, once finished
  int error;            // the write's errno; 0 where the encoder failed
  bool encoder_failed;  // an encoder refused or produced what was not expected
};

// Starts the stream at the start of `fd`, to be encoded on `threads`
// threads (0: one a core this thread may run on); false when that write failed.
bool flac_stream_start(FlacStream* s, int fd, int channels, int bits, int rate, int threads);

// Adds `frames` frames from libsndfile's reading: shorts when `narrow`
// (samples up to 16 bits), else ints, both left-justified in their width.
bool flac_stream_add(FlacStream* s, const void* block, size_t frames, bool narrow);

// Encodes what is left and writes the final STREAMINFO.
bool flac_stream_finish(FlacStream* s);

enum FlacVerdict { FLAC_SAME, FLAC_DIFFERS, FLAC_READ_FAILED };

// Reads the finished stream back from `fd`, every chunk decoded on a thread
// of its own, and compares the samples of each with those it was encoded
// from, by their hash. FLAC_READ_FAILED leaves the read's errno in `*error`.
FlacVerdict flac_stream_verify(const FlacStream* s, int fd, int* error);
