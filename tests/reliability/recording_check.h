// Shared by the reliability tests: the checks that a recording must pass
// whatever happened to it. A recording is judged by its bytes, by libsndfile and, where a test
// asks, by sox, never by the module's own header code.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "provider/host_api.h"
#include "support/file_bytes.h"
#include "support/format.h"
#include "support/index_signal.h"
#include "support/temp_path.h"
#include "support/wave_fields.h"

// Checks every field of the header at the start of `file` but the two sizes
// against the driver's format, and returns the fields as the file holds them.
inline WaveFields expect_wave_header(const std::vector<uint8_t>& file, uint32_t flags,
                                     int32_t rate) {
  EXPECT_GE(file.size(), k_wave_header_bytes) << "no whole header";
  if (file.size() < k_wave_header_bytes) return WaveFields{};
  WaveFields got = wave_fields_read(file.data());
  WaveFields want = wave_fields(flags, rate, got.data_size);
  want.riff_size = got.riff_size;
  EXPECT_EQ(wave_header_mismatch(file.data(), file.size(), want), "");
  return got;
}

// libsndfile's view: the file opens, has the format's rate and channels, holds
// data_bytes / frame bytes frames, and those frames are `body`'s leading ones.
inline void expect_sndfile_reads(const std::string& name, uint32_t flags, int32_t rate,
                                 uint32_t data_bytes, const std::vector<uint8_t>& body) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(name.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << "libsndfile: " << sf_strerror(nullptr);
  uint32_t channels = format_channels(flags);
  uint32_t frame = format_frame_bytes(flags);
  EXPECT_EQ(info.samplerate, rate);
  EXPECT_EQ(info.channels, (int)channels);
  EXPECT_EQ((uint64_t)info.frames, data_bytes / frame);
  std::vector<short> got((size_t)info.frames * channels + 1);
  sf_count_t read = sf_readf_short(sf, got.data(), info.frames);
  sf_close(sf);
  ASSERT_EQ(read, info.frames);
  size_t samples = (size_t)read * channels;
  ASSERT_LE(samples * (frame / channels), body.size());
  for (size_t i = 0; i < samples; i++) {
    // libsndfile scales 8-bit unsigned to the 16-bit range.
    short want = format_sample_bytes(flags) == 2 ? (short)le16(&body[2 * i])
                                                 : (short)(((int)body[i] - 128) * 256);
    if (got[i] != want) {
      ADD_FAILURE() << "libsndfile sample " << i << " is " << got[i] << ", wrote " << want;
      return;
    }
  }
}

// The index of the first byte where `got` leaves `want`, or got.size() when
// `got` is a prefix of `want`.
inline size_t prefix_mismatch(const std::vector<uint8_t>& got, const uint8_t* want,
                              size_t want_size) {
  size_t n = got.size() < want_size ? got.size() : want_size;
  size_t i = 0;
  while (i < n && got[i] == want[i]) i++;
  return i < got.size() ? i : got.size();
}
