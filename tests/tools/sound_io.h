// Sound files written and read with libsndfile, the independent reader the
// tool's tests check their files with.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

struct Sound {
  SF_INFO info{};
  std::vector<double> samples;  // interleaved, 1.0 = full scale
  std::vector<short> shorts;    // the same, as libsndfile's 16-bit values
};

// False when libsndfile cannot open the file or read all the frames it counts.
inline bool read_sound(const std::string& path, Sound* s) {
  s->info = SF_INFO{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &s->info);
  if (!sf) return false;
  size_t n = (size_t)s->info.frames * s->info.channels;
  s->samples.resize(n);
  s->shorts.resize(n);
  bool ok = sf_readf_double(sf, s->samples.data(), s->info.frames) == s->info.frames;
  sf_seek(sf, 0, SEEK_SET);
  ok = ok && sf_readf_short(sf, s->shorts.data(), s->info.frames) == s->info.frames;
  sf_close(sf);
  return ok;
}

// A file's frames as libsndfile's ints, exact for integer PCM of any size.
struct Frames {
  SF_INFO info{};
  std::vector<int> values;  // interleaved
};

// False when libsndfile cannot open the file or read all the frames it counts.
inline bool read_frames(const std::string& path, Frames* f) {
  f->info = SF_INFO{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &f->info);
  if (!sf) return false;
  f->values.resize((size_t)f->info.frames * (size_t)f->info.channels);
  bool ok = sf_readf_int(sf, f->values.data(), f->info.frames) == f->info.frames;
  sf_close(sf);
  return ok;
}

// Writes interleaved `samples`, 1.0 = full scale, scaled by 32767 into 16
// bits and never clipped: both set here rather than left to the library's
// defaults, since tests count on the exact values. Compare with what
// read_sound gives back, not with `samples`.
inline void write_sound(const std::string& path, int format, int rate, int channels,
                        const std::vector<double>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  sf_command(sf, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  sf_writef_double(sf, samples.data(), (sf_count_t)samples.size() / channels);
  sf_close(sf);
}
