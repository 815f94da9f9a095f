// Native only: holds the writer's timed waits through the POSIX kernel
// stand-in, and grows sparse files with POSIX calls.
//
// What a host or an application may get wrong, each with its defined outcome:
// odd build buffer sizes, an odd sample count in stereo, a rate of 0, format
// bits beyond the two that count, file names of every awkward length, and a
// recording that reaches the 4 GiB the header can describe, once by its count
// alone and once on a sparse file already past 2 GiB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/capture_driver.h"
#include "capture/capture_io.h"
#include "host/zrn32.h"
#include "platform/kernel_faults.h"
#include "provider/provider.h"
#include "recording_check.h"

namespace {

// Opens the filter on `driver` with the writer held, so that nothing reaches
// the file before the test lets it.
CaptureDriver* open_held(ZrnDriver* driver, const std::string& name) {
  kernel_fault_reset();
  kernel_hold_timeouts(1);
  EXPECT_NE(FLT_set_provider_preference(PREF_FILENAME, name.c_str()), -1);
  return FLT_open_driver(zrn_driver_handle(driver), zrn_driver_build_buffer(driver),
                         zrn_driver_build_bytes(driver));
}

// One mixing pass: the block's samples continue the index signal from `first`.
void mix_block(CaptureDriver* capture, ZrnDriver* driver, uint64_t first) {
  index_source(nullptr, 0, first, zrn_driver_build_buffer(driver),
               zrn_driver_build_bytes(driver) / 4, 1);
  FLT_premix_process(capture);
  FLT_postmix_process(capture);
}

void expect_nothing_left() {
  EXPECT_EQ(zrn_alloc_live_blocks(), 0u);
  EXPECT_EQ(kernel_live_threads(), 0);
  EXPECT_FALSE(g_flush_lock.test());
}

struct DriverCase {
  const char* what;
  int32_t rate;
  uint32_t flags;  // as the host reports them
  uint32_t build_bytes;
  uint32_t blocks;
  uint32_t taken;         // samples of each block that reach the file
  uint32_t header_flags;  // the format the header must describe
};

class BadDriverInput : public ::testing::TestWithParam<DriverCase> {};

TEST_P(BadDriverInput, RecordsItsDefinedOutcome) {
  const DriverCase& c = GetParam();
  std::string name = test_temp_path("bad_driver");
  ZrnDriver* driver = zrn_driver_create(c.rate, c.flags, c.build_bytes);
  CaptureDriver* capture = open_held(driver, name);
  ASSERT_NE(capture, nullptr) << FLT_error();
  uint32_t count = c.build_bytes / 4;
  std::vector<uint8_t> want;
  for (uint32_t b = 0; b < c.blocks; b++) {
    mix_block(capture, driver, (uint64_t)b * count);
    std::vector<uint8_t> block = index_bytes((uint64_t)b * count, c.taken, c.header_flags);
    want.insert(want.end(), block.begin(), block.end());
  }
  EXPECT_EQ(FLT_close_driver(capture), 0);
  kernel_fault_reset();
  zrn_driver_destroy(driver);

  std::vector<uint8_t> file = read_file_bytes(name.c_str());
  WaveFields sizes = expect_wave_header(file, c.header_flags, c.rate);
  ASSERT_EQ(file.size(), 44 + want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), file.begin() + 44)) << "sample bytes";
  EXPECT_EQ(sizes.data_size, want.size());
  EXPECT_EQ(sizes.riff_size, want.size() + 36);
  // libsndfile refuses a rate of 0; the bytes above are checked either way.
  if (c.rate > 0) {
    std::vector<uint8_t> body(file.begin() + 44, file.end());
    expect_sndfile_reads(name, c.header_flags, c.rate, sizes.data_size, body);
  }
  expect_nothing_left();
  unlink(name.c_str());
}

const uint32_t k16S = FORMAT_16BIT | FORMAT_STEREO;
const uint32_t kBigBlock = 4 * CAPTURE_RING_BYTES + 8;  // more samples than the ring has bytes

INSTANTIATE_TEST_SUITE_P(
    Table, BadDriverInput,
    ::testing::Values(
        // No whole sample: nothing is converted, the file is the bare header.
        DriverCase{"build_bytes_0", 44100, k16S, 0, 3, 0, k16S},
        DriverCase{"build_bytes_1", 8000, 0, 1, 3, 0, 0},
        DriverCase{"build_bytes_2", 8000, 0, 2, 3, 0, 0},
        DriverCase{"build_bytes_3", 8000, 0, 3, 3, 0, 0},
        // The last 1 to 3 bytes are ignored.
        DriverCase{"build_bytes_1025", 22050, FORMAT_16BIT, 1025, 3, 256, FORMAT_16BIT},
        DriverCase{"build_bytes_4099", 11025, FORMAT_STEREO, 4099, 3, 1024, FORMAT_STEREO},
        // Larger than the ring: what fits of the first block, in whole frames
        // (the ring offers its size less 2 bytes), the rest dropped.
        DriverCase{"block_larger_than_ring_16_stereo", 48000, k16S, kBigBlock, 1,
                   (CAPTURE_RING_BYTES - 2) / 4 * 2, k16S},
        DriverCase{"block_larger_than_ring_8_mono", 8000, 0, kBigBlock, 1, CAPTURE_RING_BYTES - 2,
                   0},
        // An odd sample count in stereo is taken as the flat run it is; the
        // channels trade places from the second block on.
        DriverCase{"odd_samples_in_stereo", 44100, k16S, 1023 * 4, 3, 1023, k16S},
        // A rate of 0 is written as it is, with a byte rate of 0.
        DriverCase{"rate_0", 0, FORMAT_16BIT, 4096, 2, 1024, FORMAT_16BIT},
        // Bits beyond FORMAT_16BIT and FORMAT_STEREO are ignored.
        DriverCase{"high_bits_16_mono", 22050, 0xFFFFFFF0u | FORMAT_16BIT, 2048, 2, 512,
                   FORMAT_16BIT},
        DriverCase{"high_bits_8_stereo", 22050, 0x80000000u | FORMAT_STEREO, 2048, 2, 512,
                   FORMAT_STEREO}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.what); });

// File names: `length` bytes, or a null pointer for -1.
struct NameCase {
  int length;
  bool accepted;  // the preference takes it
};

class BadFileName : public ::testing::TestWithParam<NameCase> {};

std::string name_of_length(size_t length) {
  std::string name = test_temp_path("bad_n", "");
  name.resize(length - 4, 'n');
  return name + ".wav";
}

TEST_P(BadFileName, HasItsDefinedOutcome) {
  const NameCase& c = GetParam();
  std::string before = test_temp_path("bad_before");
  ASSERT_NE(FLT_set_provider_preference(PREF_FILENAME, before.c_str()), -1);
  std::string name = c.length > 0 ? name_of_length((size_t)c.length) : "";
  const char* value = c.length < 0 ? nullptr : name.c_str();
  intptr_t result = FLT_set_provider_preference(PREF_FILENAME, value);
  if (!c.accepted) {
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(g_filename, before.c_str()) << "a refused name changed the name";
    return;
  }
  ASSERT_NE(result, -1);
  EXPECT_STREQ((const char*)result, before.c_str());
  EXPECT_STREQ(g_filename, name.c_str());
  ZrnDriver* driver = zrn_driver_create(8000, 0, 64);
  zrn_alloc_reset();
  CaptureDriver* capture = FLT_open_driver(
      zrn_driver_handle(driver), zrn_driver_build_buffer(driver), zrn_driver_build_bytes(driver));
  if (c.length == 0) {
    EXPECT_EQ(capture, nullptr);
    EXPECT_STREQ(FLT_error(), "NULL filename");
    EXPECT_EQ(zrn_alloc_calls(), 0u) << "an empty name allocated";
  } else {
    ASSERT_NE(capture, nullptr) << FLT_error();
    EXPECT_EQ(FLT_close_driver(capture), 0);
    struct stat st;
    EXPECT_EQ(stat(name.c_str(), &st), 0) << "no file by the whole name";
    EXPECT_EQ(st.st_size, 44);
    unlink(name.c_str());
  }
  zrn_driver_destroy(driver);
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Table, BadFileName,
                         ::testing::Values(NameCase{0, true}, NameCase{255, true},
                                           NameCase{256, false}, NameCase{300, false},
                                           NameCase{-1, false}),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           return info.param.length < 0
                                      ? std::string("null")
                                      : "length_" + std::to_string(info.param.length);
                         });

// The header describes at most 2^32 - 37 sample bytes, in whole frames. A
// recording that reaches that many writes up to it and drops the rest.
struct LimitCase {
  uint32_t flags;
  uint32_t limit;  // (2^32 - 37) rounded down to whole frames
};

class HeaderLimit : public ::testing::TestWithParam<LimitCase> {};

const uint32_t kBeforeLimit = 1332;  // whole frames in every format

// By the count alone: the file is small, but the record says it holds all but
// kBeforeLimit bytes of what the header can describe.
TEST_P(HeaderLimit, StopsAtTheLimitByCount) {
  const LimitCase& c = GetParam();
  std::string name = test_temp_path("bad_limit");
  ZrnDriver* driver = zrn_driver_create(8000, c.flags, 4096);
  CaptureDriver* capture = open_held(driver, name);
  ASSERT_NE(capture, nullptr) << FLT_error();
  capture->data_bytes = c.limit - kBeforeLimit;
  for (uint32_t b = 0; b < 3; b++) mix_block(capture, driver, b * 1024);
  EXPECT_EQ(FLT_close_driver(capture), 0);
  kernel_fault_reset();
  zrn_driver_destroy(driver);

  std::vector<uint8_t> file = read_file_bytes(name.c_str());
  WaveFields sizes = expect_wave_header(file, c.flags, 8000);
  std::vector<uint8_t> want = index_bytes(0, 3 * 1024, c.flags);
  want.resize(kBeforeLimit);
  ASSERT_EQ(file.size(), 44 + want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), file.begin() + 44));
  EXPECT_EQ(sizes.data_size, c.limit);
  EXPECT_EQ(sizes.riff_size, c.limit + 36);
  expect_nothing_left();
  unlink(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderLimit,
                         ::testing::Values(LimitCase{0, 4294967259u},
                                           LimitCase{FORMAT_STEREO, 4294967258u},
                                           LimitCase{FORMAT_16BIT, 4294967258u},
                                           LimitCase{k16S, 4294967256u}));

// On a sparse file that really is past 2 GiB, so that the seeks back to the
// end run at offsets beyond 31 and then 32 bits: one flush appends below the
// limit, the close's reaches it, and every byte lands where the count says.
TEST(HeaderLimitSparse, AppendsPastTwoGigabytesUpToTheLimit) {
  const uint32_t limit = 4294967256u;  // 16-bit stereo
  const uint32_t start = limit - 3000;
  std::string name = test_temp_path("bad_sparse");
  ZrnDriver* driver = zrn_driver_create(44100, k16S, 4096);  // 2048 bytes a block
  CaptureDriver* capture = open_held(driver, name);
  ASSERT_NE(capture, nullptr) << FLT_error();
  int fd = open(name.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  uint64_t end = 44 + (uint64_t)start;
  if (ftruncate(fd, (off_t)end) != 0) {
    close(fd);
    FLT_close_driver(capture);
    GTEST_SKIP() << "this file system has no sparse files past 4 GiB";
  }
  close(fd);
  LONG high = (LONG)(end >> 32);
  ASSERT_EQ(SetFilePointer(capture->file, (LONG)(uint32_t)end, &high, FILE_BEGIN), (DWORD)end);
  capture->data_bytes = start;

  mix_block(capture, driver, 0);
  flush_capture_ring(capture);  // one wake of the writer, which is held
  for (uint32_t b = 1; b < 3; b++) mix_block(capture, driver, b * 1024);
  EXPECT_EQ(FLT_close_driver(capture), 0);
  kernel_fault_reset();
  zrn_driver_destroy(driver);

  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ((uint64_t)st.st_size, 44 + (uint64_t)limit);
  fd = open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> header(44), tail(3000 + 16);
  EXPECT_EQ(pread(fd, header.data(), 44, 0), 44);
  EXPECT_EQ(pread(fd, tail.data(), tail.size(), (off_t)end), 3000);
  close(fd);
  unlink(name.c_str());
  WaveFields sizes = expect_wave_header(header, k16S, 44100);
  EXPECT_EQ(sizes.data_size, limit);
  EXPECT_EQ(sizes.riff_size, limit + 36);
  std::vector<uint8_t> want = index_bytes(0, 1500, k16S);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), tail.begin()));
  expect_nothing_left();
}

}  // namespace
