// The real capture_filter.dll recording through the stand-in zrn32.dll inside
// a Windows process (under wine): loaded with LoadLibraryA, mixed on the
// host's mixer thread, a Win32 thread, written by the module's own writer
// thread through the real kernel32. Each file must be byte for byte the
// header and the converted samples. The files stay in the working folder,
// where a native test reads them again with libsndfile and sox.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host/zrn32.h"
#include "recorded_cases.h"
#include "support/file_bytes.h"
#include "support/wave_fields.h"

namespace {

// The canonical 44-byte PCM header, written out field by field, followed by
// the samples, so that a packing or size difference on this target shows.
std::vector<uint8_t> expected_file(const RecordedCase& c) {
  std::vector<uint8_t> samples = recorded_sample_bytes(c);
  std::vector<uint8_t> v =
      wave_header_bytes(wave_fields(c.flags, c.rate, (uint32_t)samples.size()));
  v.insert(v.end(), samples.begin(), samples.end());
  return v;
}

struct Recording {
  ZrnDriver* driver;
  CaptureDriver* capture;
};

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = zrn_module_load(CAPTURE_FILTER_PATH);
    ASSERT_NE(module_, nullptr) << zrn_host_error();
    ASSERT_EQ(zrn_filter_bind(zrn_module_provider(module_), &filter_), 1);
  }
  void TearDown() override {
    if (module_) zrn_module_unload(module_);
  }

  // Opens the filter on a new driver recording into the case's file.
  Recording open(const RecordedCase& c) {
    remove(c.file);
    EXPECT_NE(filter_.set_provider_preference(filter_.filename_token, c.file), -1);
    ZrnDriver* driver = zrn_driver_create(c.rate, c.flags, c.build_bytes);
    CaptureDriver* capture = filter_.open_driver(
        zrn_driver_handle(driver), zrn_driver_build_buffer(driver), zrn_driver_build_bytes(driver));
    EXPECT_NE(capture, nullptr) << filter_.error();
    return {driver, capture};
  }

  // Mixes the recordings on one mixer thread at 20 times real time, then
  // closes them all.
  void mix_and_close(std::vector<Recording>& recordings, uint64_t frames) {
    std::vector<ZrnDriver*> drivers;
    std::vector<CaptureDriver*> captures;
    for (const Recording& r : recordings) {
      drivers.push_back(r.driver);
      captures.push_back(r.capture);
    }
    ZrnMixConfig config{.source = index_source, .speed = 20.0, .frames = frames};
    ZrnMixer* mixer = zrn_mixer_start(&filter_, drivers.data(), captures.data(),
                                      (uint32_t)drivers.size(), &config);
    ASSERT_NE(mixer, nullptr);
    zrn_mixer_join(mixer);
    for (Recording& r : recordings) {
      EXPECT_EQ(filter_.close_driver(r.capture), 0);
      zrn_driver_destroy(r.driver);
    }
  }

  void expect_recorded(const RecordedCase& c) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> want = expected_file(c);
    std::vector<uint8_t> got = read_file_bytes(c.file);
    EXPECT_EQ(wave_header_mismatch(got.data(), got.size(), wave_fields_read(want.data())), "");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the file differs from the conversion of what was mixed";
  }

  ZrnModule* module_ = nullptr;
  ZrnFilter filter_{};
};

TEST_F(Recorder, EachFormatAloneIsTheHeaderAndTheConvertedSamplesByteForByte) {
  for (const RecordedCase& c : recorded_cases()) {
    if (c.together) continue;
    std::vector<Recording> one = {open(c)};
    ASSERT_NE(one[0].capture, nullptr) << c.file;
    mix_and_close(one, c.frames);
    expect_recorded(c);
  }
  EXPECT_EQ(zrn_alloc_live_blocks(), 0u);
}

// Several writer threads share the process-wide flush lock; each file still
// holds exactly its own driver's samples.
TEST_F(Recorder, DriversRecordingAtOnceEachKeepTheirOwnFile) {
  std::vector<Recording> recordings;
  uint64_t frames = 0;
  for (const RecordedCase& c : recorded_cases()) {
    if (!c.together) continue;
    EXPECT_EQ(c.stream, recordings.size()) << c.file << ": the mixer's index is its stream";
    recordings.push_back(open(c));
    ASSERT_NE(recordings.back().capture, nullptr) << c.file;
    frames = c.frames;
  }
  mix_and_close(recordings, frames);
  for (const RecordedCase& c : recorded_cases())
    if (c.together) expect_recorded(c);
  EXPECT_EQ(zrn_alloc_live_blocks(), 0u);
}

}  // namespace
