// The capture file's header: written to a real file through the kernel
// stand-in, read back raw and by libsndfile, for the four formats; the data
// size limit; and a header write that cannot land.
// Runs natively only: libsndfile and the kernel stand-in's fault hooks.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "capture_fixture.h"

namespace {

struct FormatCase {
  const char* name;
  uint32_t flags;
  int32_t rate;
  uint32_t channels, bits, align, byte_rate;
  int subtype;
  uint32_t data_limit;  // the largest whole-frame data size the header can hold
};

const FormatCase k_formats[] = {
    {"mono8", 0, 8000, 1, 8, 1, 8000, SF_FORMAT_PCM_U8, 0xFFFFFFDBu},
    {"stereo8", FORMAT_STEREO, 11025, 2, 8, 2, 22050, SF_FORMAT_PCM_U8, 0xFFFFFFDAu},
    {"mono16", FORMAT_16BIT, 22050, 1, 16, 2, 44100, SF_FORMAT_PCM_16, 0xFFFFFFDAu},
    {"stereo16", FORMAT_16BIT | FORMAT_STEREO, 44100, 2, 16, 4, 176400, SF_FORMAT_PCM_16,
     0xFFFFFFD8u},
};

std::string case_name(const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; }

// The header the table's columns describe, for `data_bytes` sample bytes;
// the tests' own arithmetic from the flags must agree with the table.
WaveFields table_fields(const FormatCase& f, uint32_t data_bytes) {
  WaveFields w{data_bytes + 36, f.channels, (uint32_t)f.rate, f.byte_rate,
               f.align,         f.bits,     data_bytes};
  WaveFields derived = wave_fields(f.flags, f.rate, data_bytes);
  EXPECT_EQ(memcmp(&w, &derived, sizeof w), 0) << "support/format.h disagrees with the table";
  return w;
}

void expect_header_fields(const uint8_t* h, const FormatCase& f, uint32_t data_bytes) {
  EXPECT_EQ(wave_header_mismatch(h, k_wave_header_bytes, table_fields(f, data_bytes)), "");
}

class WaveHeader : public CaptureTest, public ::testing::WithParamInterface<FormatCase> {};

// Header at open, samples appended, header again with the final size, as a
// capture's life writes them; libsndfile must read the same format and
// samples back.
TEST_P(WaveHeader, FileReadsBackWithLibsndfile) {
  const FormatCase& f = GetParam();
  CaptureDriver* d = capture_new(f.flags, f.rate);
  const uint32_t frames = 301;
  std::vector<uint8_t> samples(frames * f.align);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = (uint8_t)(i * 37 + 11);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(d->file, samples.data(), (DWORD)samples.size(), &written, nullptr));
  d->data_bytes = written;
  ASSERT_TRUE(write_wave_header(d));
  close_file(d);

  std::vector<uint8_t> bytes = read_file_bytes(path_of(d).c_str());
  ASSERT_EQ(bytes.size(), WAVE_HEADER_BYTES + samples.size());
  expect_header_fields(bytes.data(), f, (uint32_t)samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), bytes.begin() + WAVE_HEADER_BYTES));

  SF_INFO info{};
  SNDFILE* sf = sf_open(path_of(d).c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.channels, (int)f.channels);
  EXPECT_EQ(info.samplerate, f.rate);
  EXPECT_EQ(info.frames, (sf_count_t)frames);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, f.subtype);
  // The samples' meaning: 8-bit unsigned around 128, 16-bit signed little-endian.
  std::vector<short> decoded(frames * f.channels);
  EXPECT_EQ(sf_read_short(sf, decoded.data(), (sf_count_t)decoded.size()),
            (sf_count_t)decoded.size());
  for (size_t i = 0; i < decoded.size(); i++) {
    int want = f.bits == 8 ? (samples[i] - 128) * 256 : (int16_t)le16(&samples[2 * i]);
    ASSERT_EQ(decoded[i], want) << "sample " << i;
  }
  sf_close(sf);
}

// Opened and closed with nothing captured: exactly the 44 header bytes.
TEST_P(WaveHeader, EmptyCaptureIsExactlyTheHeader) {
  const FormatCase& f = GetParam();
  CaptureDriver* d = capture_new(f.flags, f.rate);
  ASSERT_TRUE(write_wave_header(d));  // the final header, data size still 0
  close_file(d);
  std::vector<uint8_t> bytes = read_file_bytes(path_of(d).c_str());
  ASSERT_EQ(bytes.size(), WAVE_HEADER_BYTES);
  expect_header_fields(bytes.data(), f, 0);
  SF_INFO info{};
  SNDFILE* sf = sf_open(path_of(d).c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.frames, 0);
  sf_close(sf);
}

TEST_P(WaveHeader, DataLimitIsWholeFramesThatTheSizeFieldsHold) {
  const FormatCase& f = GetParam();
  CaptureDriver* d = test_driver_new(f.flags, f.rate);
  uint32_t limit = wave_data_limit(d);
  EXPECT_EQ(limit, f.data_limit);
  EXPECT_EQ(limit % f.align, 0u);
  EXPECT_LE((uint64_t)limit + 36, 0xFFFFFFFFull);
  EXPECT_GT((uint64_t)limit + f.align + 36, 0xFFFFFFFFull);  // the next frame would not fit
  d->data_bytes = limit;
  uint8_t h[WAVE_HEADER_BYTES];
  fill_wave_header(d, h);
  expect_header_fields(h, f, limit);
  test_driver_free(d);
}

// Bits other than the two format flags change nothing.
TEST_P(WaveHeader, OtherFormatBitsAreIgnored) {
  const FormatCase& f = GetParam();
  CaptureDriver* plain = test_driver_new(f.flags, f.rate);
  CaptureDriver* noisy = test_driver_new(f.flags | 0xFFFFFFFCu, f.rate);
  plain->data_bytes = noisy->data_bytes = 1000;
  uint8_t a[WAVE_HEADER_BYTES], b[WAVE_HEADER_BYTES];
  fill_wave_header(plain, a);
  fill_wave_header(noisy, b);
  EXPECT_EQ(memcmp(a, b, WAVE_HEADER_BYTES), 0);
  EXPECT_EQ(wave_data_limit(noisy), f.data_limit);
  test_driver_free(plain);
  test_driver_free(noisy);
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveHeader, ::testing::ValuesIn(k_formats), case_name);

using WaveHeaderFile = CaptureTest;

// 8-bit output can leave an odd data size: written as it is, with no pad
// byte after the samples; 100 bytes give sizes 136 and 100.
TEST_F(WaveHeaderFile, OddAndEvenDataSizesAreWrittenUnpadded) {
  for (uint32_t size : {100u, 101u}) {
    SCOPED_TRACE(size);
    CaptureDriver* d = capture_new(0, 8000, std::to_string(size));
    std::vector<uint8_t> samples(size, 0x90);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(d->file, samples.data(), size, &written, nullptr));
    d->data_bytes = size;
    ASSERT_TRUE(write_wave_header(d));
    close_file(d);
    std::vector<uint8_t> bytes = read_file_bytes(path_of(d).c_str());
    ASSERT_EQ(bytes.size(), WAVE_HEADER_BYTES + size);
    EXPECT_EQ(wave_header_mismatch(bytes.data(), bytes.size(), wave_fields(0, 8000, size)), "");
    SF_INFO info{};
    SNDFILE* sf = sf_open(path_of(d).c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, (sf_count_t)size);
    sf_close(sf);
  }
}

// The header rewrite goes to offset 0 and leaves the position after it; a
// seek that fails writes nothing (it would land over samples), and a write
// that does not land whole is reported.
TEST_F(WaveHeaderFile, RewriteLandsAtOffsetZeroOrReportsWhyNot) {
  struct Fault {
    const char* what;
    KernelCall call;
    KernelFaultMode mode;
    bool landed;
    uint32_t writes;
  } faults[] = {
      {"none", KCALL_COUNT, KFAULT_FAIL, true, 1},
      {"seek fails", KCALL_SET_FILE_POINTER, KFAULT_FAIL, false, 0},
      {"write fails", KCALL_WRITE_FILE, KFAULT_FAIL, false, 1},
      {"half write", KCALL_WRITE_FILE, KFAULT_HALF_WRITE, false, 1},
      {"zero write", KCALL_WRITE_FILE, KFAULT_ZERO_WRITE, false, 1},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    CaptureDriver* d = capture_new(FORMAT_16BIT, 22050, f.what);
    std::vector<uint8_t> samples(200, 0x33);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(d->file, samples.data(), 200, &written, nullptr));
    d->data_bytes = 200;
    kernel_fault_reset();
    if (f.call != KCALL_COUNT) kernel_fault_arm(f.call, 1, 1, f.mode);
    EXPECT_EQ(write_wave_header(d), f.landed);
    EXPECT_EQ(kernel_call_count(KCALL_WRITE_FILE), f.writes);
    kernel_fault_reset();
    if (f.landed) EXPECT_EQ(SetFilePointer(d->file, 0, nullptr, FILE_CURRENT), 44u);
    close_file(d);
    std::vector<uint8_t> bytes = read_file_bytes(path_of(d).c_str());
    ASSERT_EQ(bytes.size(), 244u);  // samples never overwritten, never cut
    EXPECT_TRUE(std::all_of(bytes.begin() + 44, bytes.end(), [](uint8_t b) { return b == 0x33; }));
    if (f.call == KCALL_SET_FILE_POINTER) EXPECT_EQ(le32(&bytes[40]), 0u);  // the header of open
    if (f.landed) EXPECT_EQ(le32(&bytes[40]), 200u);
  }
}

}  // namespace
