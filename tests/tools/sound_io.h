// Sound files written and read with libsndfile, the independent reader the
// tool's tests check their files with.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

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

// The take's start a file's bext chunk gives, as sndfile-info --broadcast
// reads it: "DATE TIME REFERENCE" (the time reference in frames, decimal);
// "" when the file has no bext chunk or sndfile-info cannot read it.
inline std::string broadcast_start(const std::string& path) {
  FILE* p = popen(("sndfile-info --broadcast '" + path + "' 2>/dev/null").c_str(), "r");
  if (!p) return "";
  std::string date, time, reference;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l = line;
    size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    std::string key = l.substr(0, l.find_last_not_of(' ', colon - 1) + 1);
    std::string value = l.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(" \n") + 1);
    if (key == "Origination date") date = value;
    if (key == "Origination time") time = value;
    if (key == "Time ref") reference = std::to_string(strtoull(value.c_str(), nullptr, 16));
  }
  int status = pclose(p);
  if (status != 0 || date.empty()) return "";
  return date + " " + time + " " + reference;
}

// A RIFF file's bytes with the first chunk `id` taken out and its RIFF size
// lowered to match; the bytes as they are when it has none.
inline std::string without_chunk(const std::string& riff, const char* id) {
  auto le32 = [&](size_t at) {
    return (uint32_t)(uint8_t)riff[at] | (uint32_t)(uint8_t)riff[at + 1] << 8 |
           (uint32_t)(uint8_t)riff[at + 2] << 16 | (uint32_t)(uint8_t)riff[at + 3] << 24;
  };
  for (size_t at = 12; at + 8 <= riff.size();) {
    uint64_t size = le32(at + 4), whole = 8 + size + (size & 1);
    if (riff.compare(at, 4, id) == 0 && at + whole <= riff.size()) {
      std::string out = riff.substr(0, at) + riff.substr(at + whole);
      uint32_t riff_size = le32(4) - (uint32_t)whole;
      for (int k = 0; k < 4; k++) out[4 + k] = (char)(riff_size >> (8 * k));
      return out;
    }
    at += whole;
  }
  return riff;
}
