// Shared by the reliability tests: a signal whose every sample encodes its own
// index, and the checks that a recording must pass whatever happened to it.
// A recording is judged by its bytes, by libsndfile and, where a test asks, by
// sox, never by the module's own header code.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "provider/host_api.h"
#include "support/reference.h"

// Mixed value of sample s (interleaved position in the driver's stream): a
// 16-bit code taken from a bijective hash of s, at the mixer's scale so that
// it converts without clipping. Neighbouring samples differ in both bytes, so
// a lost, repeated, reordered or swapped sample changes the bytes of the file.
inline int32_t index_sample(uint64_t s) {
  uint32_t x = (uint32_t)s * 2654435761u;
  return (int32_t)(int16_t)(x >> 16) * 2048;
}

// A ZrnSourceFn: fills a block with the index signal.
inline void index_source(void*, uint32_t, uint64_t first_sample, int32_t* out, uint32_t samples,
                         uint32_t) {
  for (uint32_t i = 0; i < samples; i++) out[i] = index_sample(first_sample + i);
}

// The file bytes that samples [first, first + count) become.
inline std::vector<uint8_t> index_bytes(uint64_t first, uint64_t count, uint32_t flags) {
  std::vector<int32_t> mixed(count);
  for (uint64_t i = 0; i < count; i++) mixed[i] = index_sample(first + i);
  return ref_bytes(mixed.data(), count, (flags & FORMAT_16BIT) != 0);
}

inline uint32_t format_frame_bytes(uint32_t flags) {
  return ((flags & FORMAT_STEREO) ? 2u : 1u) * ((flags & FORMAT_16BIT) ? 2u : 1u);
}

inline std::vector<uint8_t> read_whole_file(const std::string& name) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

inline uint32_t le32(const uint8_t* p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint32_t le16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }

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
