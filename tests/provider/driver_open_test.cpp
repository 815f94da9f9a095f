// Opening and closing the filter on a driver: every failure row leaves
// nothing behind, and the file a successful open makes is a complete WAV.
// Native only: it drives the Linux kernel stand-in's fault hooks.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture/capture_driver.h"
#include "capture/capture_io.h"
#include "host/zrn32.h"
#include "platform/kernel_faults.h"
#include "provider/provider.h"
#include "support/file_bytes.h"
#include "support/index_signal.h"
#include "support/temp_path.h"
#include "support/wave_fields.h"

namespace {

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class DriverOpen : public ::testing::Test {
 public:
  void SetUp() override {
    kernel_fault_reset();
    zrn_alloc_reset();
    g_error_text[0] = 0;
    name_ = test_temp_path("capture");
    ASSERT_NE(FLT_set_provider_preference(PREF_FILENAME, name_.c_str()), -1);
    driver_ = zrn_driver_create(22050, FORMAT_16BIT | FORMAT_STEREO, 4096);
    // The baseline is taken once the driver exists, so whatever the driver itself holds is not
    // mistaken for something an open left behind.
    blocks_ = zrn_alloc_live_blocks();
    handles_ = kernel_live_handles();
  }
  void TearDown() override {
    kernel_fault_reset();
    zrn_alloc_reset();
    zrn_driver_destroy(driver_);
    unlink(name_.c_str());
  }
  CaptureDriver* open() {
    return FLT_open_driver(zrn_driver_handle(driver_), zrn_driver_build_buffer(driver_),
                           zrn_driver_build_bytes(driver_));
  }
  // Nothing of a failed or closed open is left: no block, handle or thread.
  void expect_nothing_left() {
    EXPECT_EQ(zrn_alloc_live_blocks(), blocks_);
    EXPECT_EQ(kernel_live_handles(), handles_);
    EXPECT_EQ(kernel_live_threads(), 0);
    EXPECT_FALSE(g_flush_lock.test());
  }
  std::string name_;
  ZrnDriver* driver_ = nullptr;
  uint32_t blocks_ = 0;
  int32_t handles_ = 0;
};

struct FailureRow {
  const char* what;
  // Captureless lambdas convert to this plain function pointer, so a row that needs the temporary
  // path reaches it through the fixture argument.
  void (*arm)(DriverOpen* t);
  const char* text;
  bool allocates;  // whether the open got as far as asking the host for memory
};

// Allocation rows select by position: the first allocation of an open is the record and the second
// the ring, so failing number 2 lets the record succeed and checks that it is freed again.
const FailureRow k_failures[] = {
    {"empty file name", [](DriverOpen*) { FLT_set_provider_preference(PREF_FILENAME, ""); },
     "NULL filename", false},
    {"record allocation", [](DriverOpen*) { zrn_alloc_fail(1, 1); }, "Out of memory", true},
    {"ring allocation", [](DriverOpen*) { zrn_alloc_fail(2, 1); },
     "Could not allocate capture buffer", true},
    {"event creation", [](DriverOpen*) { kernel_fault_arm(KCALL_CREATE_EVENT, 1, 1, KFAULT_FAIL); },
     "Could not create thread event", true},
    {"thread creation",
     [](DriverOpen*) { kernel_fault_arm(KCALL_CREATE_THREAD, 1, 1, KFAULT_FAIL); },
     "Could not create IO thread", true},
    {"file creation", [](DriverOpen*) { kernel_fault_arm(KCALL_CREATE_FILE, 1, 1, KFAULT_FAIL); },
     "Could not create file", true},
    {"folder that does not exist",
     [](DriverOpen* t) {
       // The joined string dies at the end of this statement, so the row relies on the preference
       // keeping its own copy of the name.
       FLT_set_provider_preference(PREF_FILENAME, (t->name_ + ".missing/x.wav").c_str());
     },
     "Could not create file", true},
    {"header write fails",
     [](DriverOpen*) { kernel_fault_arm(KCALL_WRITE_FILE, 1, 1, KFAULT_FAIL); },
     "Could not create file", true},
    {"header write falls short",
     [](DriverOpen*) { kernel_fault_arm(KCALL_WRITE_FILE, 1, 1, KFAULT_HALF_WRITE); },
     "Could not create file", true},
    {"seek before the header fails",
     [](DriverOpen*) { kernel_fault_arm(KCALL_SET_FILE_POINTER, 1, 1, KFAULT_FAIL); },
     "Could not create file", true},
};

TEST_F(DriverOpen, EachFailureReportsItsTextAndLeavesNothingBehind) {
  for (const FailureRow& row : k_failures) {
    SCOPED_TRACE(row.what);
    // Rows change the name as well as the faults: without this, the empty name of the first row
    // would make the second fail with "NULL filename" before it allocates.
    FLT_set_provider_preference(PREF_FILENAME, name_.c_str());
    kernel_fault_reset();
    zrn_alloc_reset();
    // Seeding another text shows that the failed open replaced it, rather than a match left over
    // from the row before.
    provider_set_error("earlier text");
    // Arming comes after both resets, which would otherwise clear the fault.
    row.arm(this);
    EXPECT_EQ(open(), nullptr);
    const char* text = FLT_error();
    EXPECT_STREQ(text ? text : "(none)", row.text);
    EXPECT_EQ(zrn_alloc_calls() != 0, row.allocates);
    expect_nothing_left();
    // A failed open never leaves a file of its own behind.
    EXPECT_FALSE(file_exists(name_));
  }
}

TEST_F(DriverOpen, OpenAndCloseWithNoMixingLeavesAnEmptyWave) {
  CaptureDriver* d = open();  // no FLT_startup first: open does not need it
  ASSERT_NE(d, nullptr) << FLT_error();
  EXPECT_EQ(FLT_error(), nullptr);
  EXPECT_EQ(d->active, 1u);
  EXPECT_EQ(d->sample_rate, 22050);
  EXPECT_EQ(FLT_close_driver(d), 0);
  expect_nothing_left();
  std::vector<uint8_t> bytes = read_file_bytes(name_.c_str());
  // 44 bytes is the header alone, with no sample data after it.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(wave_header_mismatch(bytes.data(), bytes.size(),
                                 wave_fields(FORMAT_16BIT | FORMAT_STEREO, 22050, 0)),
            "");
}

TEST_F(DriverOpen, BytesWaitingAtCloseReachTheFileBeforeTheFinalHeader) {
  kernel_hold_timeouts(1);  // the writer never wakes: close does the only flush
  CaptureDriver* d = open();
  ASSERT_NE(d, nullptr) << FLT_error();
  int32_t* buffer = zrn_driver_build_buffer(driver_);
  // Build buffer samples are 4 bytes wide, so 4096 bytes give 1024 samples, or 512 stereo frames.
  uint32_t samples = zrn_driver_build_bytes(driver_) / 4;
  for (uint32_t pass = 0; pass < 10; pass++) {
    // Each pass continues the signal where the last stopped: pass 3 starts at index 3072. A lost,
    // repeated or reordered block therefore shows up in the byte comparison.
    index_source(nullptr, 0, pass * samples, buffer, samples, 2);
    FLT_postmix_process(d);
  }
  EXPECT_EQ(FLT_close_driver(d), 0);
  expect_nothing_left();
  std::vector<uint8_t> bytes = read_file_bytes(name_.c_str());
  std::vector<uint8_t> want = index_bytes(0, 10 * samples, FORMAT_16BIT | FORMAT_STEREO);
  // 10 passes of 1024 samples at 2 bytes each make 20480 bytes, so the file is 20524 long. The
  // comparison below reads as many bytes as expected without a bound of its own, so this size
  // check has to stop the test first.
  ASSERT_EQ(bytes.size(), 44 + want.size());
  EXPECT_EQ(
      wave_header_mismatch(bytes.data(), bytes.size(),
                           wave_fields(FORMAT_16BIT | FORMAT_STEREO, 22050, (uint32_t)want.size())),
      "");
  EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + 44));
}

TEST_F(DriverOpen, AHostThatReportsNoConfigurationGetsEightBitMono) {
  zrn_driver_report_config(driver_, 0);
  CaptureDriver* d = open();
  ASSERT_NE(d, nullptr) << FLT_error();
  EXPECT_EQ(d->sample_rate, 0);
  EXPECT_EQ(d->format_flags, 0u);
  FLT_close_driver(d);
  std::vector<uint8_t> bytes = read_file_bytes(name_.c_str());
  ASSERT_EQ(bytes.size(), 44u);
  // 8-bit mono at rate 0, so a byte rate of 0.
  EXPECT_EQ(wave_header_mismatch(bytes.data(), bytes.size(), wave_fields(0, 0, 0)), "");
}

TEST_F(DriverOpen, ALaterSuccessKeepsTheFirstFailuresText) {
  FLT_set_provider_preference(PREF_FILENAME, "");
  EXPECT_EQ(open(), nullptr);
  FLT_set_provider_preference(PREF_FILENAME, name_.c_str());
  CaptureDriver* d = open();
  ASSERT_NE(d, nullptr);
  // A successful open does not clear the text, so a non-null FLT_error is no sign that the latest
  // open failed; the returned pointer is.
  EXPECT_STREQ(FLT_error(), "NULL filename");
  FLT_close_driver(d);
}

TEST_F(DriverOpen, ASecondOpenOnAFileBeingWrittenFailsAndLeavesItIntact) {
  kernel_hold_timeouts(1);
  CaptureDriver* first = open();
  ASSERT_NE(first, nullptr);
  int32_t* buffer = zrn_driver_build_buffer(driver_);
  uint32_t samples = zrn_driver_build_bytes(driver_) / 4;
  for (uint32_t i = 0; i < samples; i++) buffer[i] = (int32_t)(i << 12);
  FLT_postmix_process(first);
  flush_capture_ring(first);  // some samples are in the file already
  std::vector<uint8_t> before = read_file_bytes(name_.c_str());
  ASSERT_EQ(before.size(), 44 + samples * 2);

  // The same file under another spelling of its name.
  std::string dir = name_.substr(0, name_.rfind('/') + 1);
  // The directory part keeps its slash, so "/tmp/a.wav" becomes "/tmp/./a.wav"; a name without any
  // slash becomes "./a.wav".
  std::string other = dir + "./" + name_.substr(dir.size());
  FLT_set_provider_preference(PREF_FILENAME, other.c_str());
  EXPECT_EQ(open(), nullptr);
  EXPECT_STREQ(FLT_error(), "Could not create file");
  // Comparing whole contents catches a refused open that truncated the file or rewrote its header,
  // which the error text alone would not show.
  EXPECT_EQ(read_file_bytes(name_.c_str()), before);

  EXPECT_EQ(FLT_close_driver(first), 0);
  expect_nothing_left();
  // The explicit flush already moved all 1024 samples, so closing adds no data and the size stays
  // at 2092 bytes.
  EXPECT_EQ(read_file_bytes(name_.c_str()).size(), 44 + samples * 2);
}

}  // namespace
