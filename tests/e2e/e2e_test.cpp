// End to end through the stand-in host, as a real host drives the module:
// load it, find the filter through the registered table, open drivers, mix
// on the host's mixer thread, close, and read the files back with libsndfile.
// Runs natively only (libsndfile); tests/win32 records the same way under wine.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "host/zrn32.h"
#include "support/file_bytes.h"
#include "support/index_signal.h"
#include "support/pass_model.h"
#include "support/temp_path.h"
#include "support/wait_for_state.h"
#include "support/wave_fields.h"

namespace {

struct Format {
  uint32_t flags;
  int32_t rate;
  uint32_t build_bytes;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = zrn_module_load(CAPTURE_FILTER_PATH);
    ASSERT_NE(module_, nullptr) << zrn_host_error();
    ASSERT_EQ(zrn_filter_bind(zrn_module_provider(module_), &filter_), 1);
    ASSERT_EQ(filter_.startup(), 0);
  }
  void TearDown() override {
    for (ZrnDriver* d : drivers_) zrn_driver_destroy(d);
    for (const std::string& n : names_) unlink(n.c_str());
    if (module_) {
      filter_.shutdown();
      zrn_module_unload(module_);
    }
  }

  // Opens the filter on a new driver that records into `name`.
  CaptureDriver* open(const Format& f, const std::string& name) {
    names_.push_back(name);
    EXPECT_NE(filter_.set_provider_preference(filter_.filename_token, name.c_str()), -1);
    ZrnDriver* driver = zrn_driver_create(f.rate, f.flags, f.build_bytes);
    drivers_.push_back(driver);
    CaptureDriver* capture = filter_.open_driver(
        zrn_driver_handle(driver), zrn_driver_build_buffer(driver), zrn_driver_build_bytes(driver));
    EXPECT_NE(capture, nullptr) << filter_.error();
    return capture;
  }

  // The file holds exactly the conversion of what the mixer mixed for driver
  // `index`, and its header, read by libsndfile, agrees with it.
  void expect_recording(const std::string& name, const Format& f, uint32_t index,
                        uint64_t samples) {
    SCOPED_TRACE(name);
    uint32_t channels = format_channels(f.flags);
    std::vector<uint8_t> want = index_bytes(0, samples, f.flags, index);

    SF_INFO info{};
    SNDFILE* sf = sf_open(name.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, f.rate);
    EXPECT_EQ(info.channels, (int)channels);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK,
              format_bits(f.flags) == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8);
    EXPECT_EQ((uint64_t)info.frames * channels, samples);
    sf_close(sf);

    std::vector<uint8_t> bytes = read_file_bytes(name.c_str());
    ASSERT_EQ(bytes.size(), 44 + want.size());
    EXPECT_EQ(wave_header_mismatch(bytes.data(), bytes.size(),
                                   wave_fields(f.flags, f.rate, (uint32_t)want.size())),
              "");
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + 44));
  }

  ZrnModule* module_ = nullptr;
  ZrnFilter filter_{};
  std::vector<ZrnDriver*> drivers_;
  std::vector<std::string> names_;
};

const Format k_formats[] = {
    {0, 8000, 1024},
    {FORMAT_STEREO, 11025, 2048},
    {FORMAT_16BIT, 22050, 4096},
    {FORMAT_16BIT | FORMAT_STEREO, 44100, 8192},
};

TEST_F(EndToEnd, EachFormatHoldsExactlyTheConvertedSamples) {
  for (const Format& f : k_formats) {
    std::string name = test_temp_path("format" + std::to_string(f.flags));
    CaptureDriver* capture = open(f, name);
    ASSERT_NE(capture, nullptr);
    ZrnMixConfig config{.source = index_source, .speed = 20.0, .frames = (uint64_t)f.rate / 2};
    ZrnMixer* mixer = zrn_mixer_start(&filter_, &drivers_.back(), &capture, 1, &config);
    ASSERT_NE(mixer, nullptr);
    ASSERT_TRUE(wait_state::wait_for("the mix of " + std::to_string(f.rate / 2) + " frames done",
                                     [&] { return zrn_mixer_done(mixer); }));
    uint64_t samples = zrn_mixer_samples(mixer, 0);
    zrn_mixer_join(mixer);
    EXPECT_EQ(samples, mixed_samples(f.flags, f.build_bytes, f.rate / 2));
    EXPECT_EQ(filter_.close_driver(capture), 0);
    expect_recording(name, f, 0, samples);
  }
}

// Long enough at this speed for the writer threads to flush several times
// while the mixer runs.
TEST_F(EndToEnd, TwoDriversAtOnceWriteTwoCorrectFiles) {
  const Format a = k_formats[3], b = k_formats[0];
  CaptureDriver* captures[2] = {open(a, test_temp_path("pair_a")),
                                open(b, test_temp_path("pair_b"))};
  ASSERT_NE(captures[0], nullptr);
  ASSERT_NE(captures[1], nullptr);
  ZrnMixConfig config{.source = index_source, .speed = 4.0, .frames = 44100};
  ZrnMixer* mixer = zrn_mixer_start(&filter_, drivers_.data(), captures, 2, &config);
  ASSERT_NE(mixer, nullptr);
  zrn_mixer_join(mixer);  // joins once both drivers have mixed their frames
  EXPECT_EQ(filter_.close_driver(captures[0]), 0);
  EXPECT_EQ(filter_.close_driver(captures[1]), 0);
  expect_recording(names_[0], a, 0, mixed_samples(a.flags, a.build_bytes, 44100));
  expect_recording(names_[1], b, 1, mixed_samples(b.flags, b.build_bytes, 44100));
}

TEST_F(EndToEnd, ASecondOpenOnAFileStillBeingWrittenFailsAndLeavesItIntact) {
  const Format f = k_formats[2];
  std::string name = test_temp_path("busy");
  CaptureDriver* first = open(f, name);
  ASSERT_NE(first, nullptr);
  ZrnMixConfig config{.source = index_source, .speed = 10.0, .frames = 22050};
  ZrnMixer* mixer = zrn_mixer_start(&filter_, &drivers_.back(), &first, 1, &config);
  ASSERT_NE(mixer, nullptr);
  ASSERT_TRUE(wait_state::wait_for(
      "the first file's first samples mixed",  // it is recording
      [&] { return zrn_mixer_samples(mixer, 0) > 0; }, std::chrono::milliseconds(1)));

  ZrnDriver* second_driver = zrn_driver_create(f.rate, f.flags, f.build_bytes);
  drivers_.push_back(second_driver);
  EXPECT_EQ(filter_.open_driver(zrn_driver_handle(second_driver),
                                zrn_driver_build_buffer(second_driver), f.build_bytes),
            nullptr);
  EXPECT_STREQ(filter_.error(), "Could not create file");

  zrn_mixer_join(mixer);
  EXPECT_EQ(filter_.close_driver(first), 0);
  expect_recording(name, f, 0, mixed_samples(f.flags, f.build_bytes, 22050));
}

}  // namespace
