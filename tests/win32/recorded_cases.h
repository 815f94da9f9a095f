// The recordings the win32 end-to-end test makes under wine and leaves in
// its working folder, and the native test then reads with libsndfile and
// sox: one table, so both sides agree on every file and every sample.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "provider/host_api.h"
#include "support/format.h"
#include "support/index_signal.h"
#include "support/pass_model.h"

struct RecordedCase {
  const char* file;  // in the folder the win32 test leaves its files in
  uint32_t flags;    // FORMAT_16BIT | FORMAT_STEREO
  int32_t rate;
  uint32_t build_bytes;
  uint64_t frames;  // asked of the mixer; it mixes whole passes up to at least this
  int together;     // 1: recorded at the same time as the other such cases
  uint32_t stream;  // the driver's index in its mixer, and so its index signal's stream
};

// Every format, at rates and build buffer sizes that are not powers of two,
// each alone; then three drivers at once, whose writer threads share the
// process-wide flush lock.
inline const std::vector<RecordedCase>& recorded_cases() {
  static const std::vector<RecordedCase> cases = {
      {"mono8_8000.wav", 0, 8000, 1024, 4000, 0, 0},
      {"stereo8_11025.wav", FORMAT_STEREO, 11025, 2056, 5512, 0, 0},
      {"mono16_22050.wav", FORMAT_16BIT, 22050, 4100, 11025, 0, 0},
      {"stereo16_44100.wav", FORMAT_16BIT | FORMAT_STEREO, 44100, 8192, 22050, 0, 0},
      {"stereo16_48000.wav", FORMAT_16BIT | FORMAT_STEREO, 48000, 480 * 2 * 4, 24000, 0, 0},
      {"together_stereo16.wav", FORMAT_16BIT | FORMAT_STEREO, 44100, 4096, 9000, 1, 0},
      {"together_mono8.wav", 0, 22050, 1000, 9000, 1, 1},
      {"together_mono16.wav", FORMAT_16BIT, 8000, 512, 9000, 1, 2},
  };
  return cases;
}

// The samples the mixer hands over: whole passes until at least `frames`.
inline uint64_t recorded_samples(const RecordedCase& c) {
  return mixed_samples(c.flags, c.build_bytes, c.frames);
}

// The sample bytes the file must hold: the index signal, by the conversion rule.
inline std::vector<uint8_t> recorded_sample_bytes(const RecordedCase& c) {
  return index_bytes(0, recorded_samples(c), c.flags, c.stream);
}
