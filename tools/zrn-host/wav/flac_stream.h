// A FLAC stream written on every core: the frames are cut into chunks of
// whole blocks, each chunk encoded by an encoder of its own on a thread of
// its own, and the chunks' frames stitched into one stream, each numbered
// for its place in it. The stream's STREAMINFO (its length, frame sizes and
// the MD5 of all its samples) is written last, over the one left at its start.
//
// The work is a pipeline: the joining thread fills a chunk while the encoder
// threads take the chunks filled before it, each the next one not yet taken,
// and a thread of its own takes the MD5 of each in turn; the joining thread
// writes the encoded chunks in their order. At most twice as many chunks as
// encoders are held at once: for each, its 262,144 frames as 32-bit samples
// (1 MiB a channel) and its frames once encoded, so that 5 encoders of a
// stereo stream hold about 30 MiB. The chunks are cut where they always are
// (every 262,144 frames from the stream's start), whatever the threads, so
// that the stream's bytes are the same on any number of cores.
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
  struct FlacPipeline* pipe;  // the chunks in flight and their threads; null once closed
  size_t pending_frames;      // in the chunk being filled
  uint64_t samples_done;      // frames written, over all channels one
  uint64_t frames_done;       // FLAC frames written
  uint32_t min_frame_bytes;
  uint32_t max_frame_bytes;
  struct md5_ctx md5;              // the MD5 thread's, or the joining thread's without one
  std::vector<uint8_t> md5_bytes;  // likewise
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

// Encodes what is left, writes the final STREAMINFO and stops the threads.
bool flac_stream_finish(FlacStream* s);

// Stops the threads and lets go of the chunks in flight, unwritten: for a
// stream given up before its finish. Does nothing for a stream finished,
// closed, or never started (zeroed).
void flac_stream_close(FlacStream* s);

enum FlacVerdict { FLAC_SAME, FLAC_DIFFERS, FLAC_READ_FAILED };

// Reads the finished stream back from `fd`, every chunk decoded on a thread
// of its own, and compares the samples of each with those it was encoded
// from, by their hash. FLAC_READ_FAILED leaves the read's errno in `*error`.
FlacVerdict flac_stream_verify(const FlacStream* s, int fd, int* error);
