// The recordings that the win32 tests made under wine with the real
// capture_filter.dll, read back natively by two independent readers,
// libsndfile and sox (neither has a Windows build here). Each must take the
// file for the format it was recorded in and give back exactly the converted
// samples. Runs natively only; when the win32 suite has not run, there is
// nothing to read and the test says so and skips.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "recorded_cases.h"

namespace {

std::string path_of(const RecordedCase& c) {
  return std::string(CAPTURE_WIN32_RECORDINGS) + "/" + c.file;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Standard output of a shell command; `ok` is false when it did not exit 0.
std::string run(const std::string& command, bool* ok) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *ok = false;
    return out;
  }
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, got);
  *ok = pclose(p) == 0;
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

class Win32Recordings : public ::testing::Test {
 protected:
  void SetUp() override {
    int present = 0;
    for (const RecordedCase& c : recorded_cases()) present += exists(path_of(c));
    if (present == 0)
      GTEST_SKIP() << "no recordings from the win32 tests in " << CAPTURE_WIN32_RECORDINGS
                   << "; run the win32 suite first (ctest --preset win32)";
  }
};

TEST_F(Win32Recordings, LibsndfileReadsEachAsItsFormatWithExactlyTheConvertedSamples) {
  for (const RecordedCase& c : recorded_cases()) {
    SCOPED_TRACE(c.file);
    SF_INFO info{};
    SNDFILE* sf = sf_open(path_of(c).c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    bool wide = format_sample_bytes(c.flags) == 2;
    EXPECT_EQ(info.format, SF_FORMAT_WAV | (wide ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8));
    EXPECT_EQ(info.samplerate, c.rate);
    EXPECT_EQ(info.channels, (int)format_channels(c.flags));
    uint64_t samples = recorded_samples(c);
    EXPECT_EQ((uint64_t)info.frames * format_channels(c.flags), samples);

    // libsndfile gives 8-bit samples as 16-bit ones: (u8 - 128) << 8.
    std::vector<short> got(samples + 16);
    sf_count_t read = sf_read_short(sf, got.data(), (sf_count_t)got.size());
    sf_close(sf);
    ASSERT_EQ((uint64_t)read, samples);
    std::vector<uint8_t> want = recorded_sample_bytes(c);
    uint64_t first_difference = samples;
    for (uint64_t s = 0; s < samples && first_difference == samples; s++) {
      int want_value = wide ? (int16_t)(want[2 * s] | want[2 * s + 1] << 8) : (want[s] - 128) * 256;
      if (got[s] != want_value) first_difference = s;
    }
    EXPECT_EQ(first_difference, samples) << "first sample that differs";
  }
}

TEST_F(Win32Recordings, SoxReadsEachAsItsFormatWithExactlyTheConvertedSamples) {
  for (const RecordedCase& c : recorded_cases()) {
    SCOPED_TRACE(c.file);
    std::string file = quoted(path_of(c));
    bool ok = false;
    std::string info = run("sox --i -r " + file + " && sox --i -c " + file + " && sox --i -b " +
                               file + " && sox --i -s " + file + " && sox --i -e " + file,
                           &ok);
    ASSERT_TRUE(ok) << "sox cannot read it";
    bool wide = format_sample_bytes(c.flags) == 2;
    std::string want_info =
        std::to_string(c.rate) + "\n" + std::to_string(format_channels(c.flags)) + "\n" +
        (wide ? "16\n" : "8\n") + std::to_string(recorded_samples(c) / format_channels(c.flags)) +
        "\n" + (wide ? "Signed Integer PCM\n" : "Unsigned Integer PCM\n");
    EXPECT_EQ(info, want_info);

    // Decoded to raw samples in the file's own encoding, they are the bytes
    // the conversion rule gives.
    std::string raw =
        run("sox " + file + " -t raw " + (wide ? "-e signed -b 16 -L" : "-e unsigned -b 8") + " -",
            &ok);
    ASSERT_TRUE(ok) << "sox cannot decode it";
    std::vector<uint8_t> want = recorded_sample_bytes(c);
    ASSERT_EQ(raw.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), (const uint8_t*)raw.data()));
  }
}

}  // namespace
