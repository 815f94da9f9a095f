// End to end through the stand-in host, as a real host would drive the
// module: load it, find the filter through the registered table, open
// drivers, mix on the host's mixer thread, close, read the files back with
// libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/reference.h"
#include "host/zrn32.h"

namespace {

// Every sample a distinct value that survives both conversions and clipping
// at the edges: frame, channel and a ramp through the full range.
void index_source(void*, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                  uint32_t samples, uint32_t) {
  for (uint32_t i = 0; i < samples; i++) {
    uint64_t s = first_sample + i;
    uint32_t x = (uint32_t)(s * 2654435761u) ^ (driver_index * 0x9E3779B9u);
    out[i] = (int32_t)x >> (s % 3 == 0 ? 0 : 4);  // some beyond full scale, most within
  }
}

std::vector<int32_t> expected_block_run(uint32_t driver_index, uint64_t samples) {
  std::vector<int32_t> v(samples);
  index_source(nullptr, driver_index, 0, v.data(), (uint32_t)samples, 1);
  return v;
}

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
  }
  void TearDown() override {
    if (module_) zrn_module_unload(module_);
  }
  ZrnModule* module_ = nullptr;
  ZrnFilter filter_{};
};

std::string temp_name(const char* tag) {
  return std::string(::testing::TempDir()) + "e2e_" + tag + "_" + std::to_string(getpid()) +
         ".wav";
}

TEST_F(EndToEnd, FourFormatsHoldExactlyTheConvertedSamples) {
  const Format formats[] = {
      {0, 8000, 1024},
      {FORMAT_STEREO, 11025, 2048},
      {FORMAT_16BIT, 22050, 4096},
      {FORMAT_16BIT | FORMAT_STEREO, 44100, 8192},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.flags);
    std::string name = temp_name(("fmt" + std::to_string(f.flags)).c_str());
    ASSERT_NE(filter_.set_provider_preference(0, name.c_str()), -1);
    ZrnDriver* driver = zrn_driver_create(f.rate, f.flags, f.build_bytes);
    CaptureDriver* capture =
        filter_.open_driver(zrn_driver_handle(driver), zrn_driver_build_buffer(driver),
                            zrn_driver_build_bytes(driver));
    ASSERT_NE(capture, nullptr) << filter_.error();
    ZrnMixConfig config{index_source, nullptr, 20.0, (uint64_t)f.rate / 2};
    ZrnMixer* mixer = zrn_mixer_start(&filter_, &driver, &capture, 1, &config);
    ASSERT_NE(mixer, nullptr);
    zrn_mixer_join(mixer);
    EXPECT_EQ(filter_.close_driver(capture), 0);

    uint32_t channels = (f.flags & FORMAT_STEREO) ? 2 : 1;
    uint32_t per_pass = f.build_bytes / 4;
    uint64_t passes = ((uint64_t)f.rate / 2 * channels + per_pass - 1) / per_pass;
    uint64_t samples = passes * per_pass;
    std::vector<int32_t> mixed = expected_block_run(0, samples);
    // The source's values depend only on the sample's index, so the whole run
    // is one block.
    std::vector<uint8_t> want = ref_bytes(mixed.data(), samples, (f.flags & FORMAT_16BIT) != 0);

    SF_INFO info{};
    SNDFILE* sf = sf_open(name.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, f.rate);
    EXPECT_EQ(info.channels, (int)channels);
    EXPECT_EQ((uint64_t)info.frames * channels, samples);
    sf_close(sf);

    FILE* file = fopen(name.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes(44 + want.size() + 16);
    size_t got = fread(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    ASSERT_EQ(got, 44 + want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + 44));
    zrn_driver_destroy(driver);
    unlink(name.c_str());
  }
}

}  // namespace
