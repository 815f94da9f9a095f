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

#include "index_signal.h"
#include "provider/host_api.h"
#include "support/file_bytes.h"

inline uint32_t format_frame_bytes(uint32_t flags) {
  return ((flags & FORMAT_STEREO) ? 2u : 1u) * ((flags & FORMAT_16BIT) ? 2u : 1u);
}

// A path of this process's own in the tests' temporary folder.
inline std::string temp_path(const std::string& tag, const char* suffix = ".wav") {
  return std::string(::testing::TempDir()) + tag + "_" + std::to_string(getpid()) + suffix;
}

// The two size fields of a capture file's header.
struct HeaderSizes {
  uint32_t riff;
  uint32_t data;
};

// Checks every field of the 44-byte header but the two sizes against the
// driver's format, and returns the sizes.
inline HeaderSizes expect_wave_header(const std::vector<uint8_t>& file, uint32_t flags,
                                      int32_t rate) {
  HeaderSizes sizes{0, 0};
  EXPECT_GE(file.size(), 44u) << "no whole header";
  if (file.size() < 44) return sizes;
  const uint8_t* h = file.data();
  uint32_t channels = (flags & FORMAT_STEREO) ? 2 : 1;
  uint32_t bits = (flags & FORMAT_16BIT) ? 16 : 8;
  EXPECT_EQ(memcmp(h, "RIFF", 4), 0);
  EXPECT_EQ(memcmp(h + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(h + 16), 16u);
  EXPECT_EQ(le16(h + 20), 1u);
  EXPECT_EQ(le16(h + 22), channels);
  EXPECT_EQ(le32(h + 24), (uint32_t)rate);
  EXPECT_EQ(le32(h + 28), channels * bits * (uint32_t)rate / 8);
  EXPECT_EQ(le16(h + 32), channels * bits / 8);
  EXPECT_EQ(le16(h + 34), bits);
  EXPECT_EQ(memcmp(h + 36, "data", 4), 0);
  sizes.riff = le32(h + 4);
  sizes.data = le32(h + 40);
  return sizes;
}

// libsndfile's view: the file opens, has the format's rate and channels, holds
// data_bytes / frame bytes frames, and those frames are `body`'s leading ones.
inline void expect_sndfile_reads(const std::string& name, uint32_t flags, int32_t rate,
                                 uint32_t data_bytes, const std::vector<uint8_t>& body) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(name.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << "libsndfile: " << sf_strerror(nullptr);
  uint32_t channels = (flags & FORMAT_STEREO) ? 2 : 1;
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
    short want =
        (flags & FORMAT_16BIT) ? (short)le16(&body[2 * i]) : (short)(((int)body[i] - 128) * 256);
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
