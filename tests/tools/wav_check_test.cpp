// The capture-file helpers zrn-host is built on, linked directly: setting a
// capture's length in frames, which repair and the recorder's trim share,
// under the shim's test-only faults; and the lock a recording holds, which
// inspect and repair respect. Files are written and read back byte for byte
// with the C library, so the same test runs natively and under wine.
#include "tools/zrn-host/wav/wav_check.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "crafted_capture.h"
#include "support/file_bytes.h"
#include "support/temp_path.h"
#include "tools/zrn-host/os/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// The process id in it too: the table's rows run side by side as
// processes of their own, each with its own counter.
std::string temp_name(const char* stem) {
  static int counter = 0;
  return test_temp_path(std::string("wav_check_") + stem + "_" + std::to_string(counter++));
}

void write_all(const std::string& path, const std::string& b) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
  ASSERT_EQ(fclose(f), 0);
}

struct SetFramesCase {
  const char* name;
  uint16_t channels, bits;
  uint32_t counted, held;  // sample bytes the header counts, and the file holds
  uint64_t frames;         // asked for
  bool ok;
  const char* why;  // part of the reason when refused
};

const SetFramesCase k_cases[] = {
    {"trim_16bit_stereo", 2, 16, 4000, 4000, 600, true, ""},
    {"open_time_header_keeps_all", 2, 16, 0, 4000, 1000, true, ""},
    {"header_counting_more", 1, 16, 9000, 3000, 1500, true, ""},
    {"partial_frame_cut", 2, 16, 0, 4003, 1000, true, ""},
    {"odd_8bit_mono", 1, 8, 0, 1001, 1001, true, ""},
    {"zero_frames", 2, 8, 200, 200, 0, true, ""},
    {"more_than_held", 2, 16, 4000, 4000, 1001, false, "holds 1000 whole frames"},
    {"not_capture_layout", 2, 24, 600, 600, 10, false, "not in the capture layout"},
};

class SetFrames : public ::testing::TestWithParam<SetFramesCase> {};

// The file afterwards is exactly the header for `frames` followed by the
// first `frames` frames it held; a refusal changes no byte.
TEST_P(SetFrames, CutsAndCountsOrLeavesAlone) {
  const SetFramesCase& c = GetParam();
  std::string path = temp_name(c.name);
  std::string before = crafted_capture(c.channels, c.bits, c.counted, c.held);
  write_all(path, before);
  std::string why;
  bool ok = capture_set_frames(path.c_str(), c.frames, &why);
  std::vector<uint8_t> read = read_file_bytes(path.c_str());
  std::string after(read.begin(), read.end());
  remove(path.c_str());
  ASSERT_EQ(ok, c.ok) << why;
  if (!c.ok) {
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_TRUE(after == before);
    return;
  }
  uint32_t data = (uint32_t)c.frames * c.channels * c.bits / 8;
  std::string want = crafted_capture(c.channels, c.bits, data, data);
  ASSERT_EQ(after.size(), want.size());
  EXPECT_TRUE(after == want);
}

// Each of the trim's file steps failing in turn: refused cases still change
// nothing; the others end mended, or as they were with `why` naming the
// step, or (a failed sync) mended but said unconfirmed.
TEST_P(SetFrames, UnderEachFaultAsItWasOrMended) {
  const SetFramesCase& c = GetParam();
  const char* const faults[] = {"open:1",        "read:1",  "read:2", "write:1",
                                "write-short:1", "write:2", "cut:1",  "sync:1"};
  std::string before = crafted_capture(c.channels, c.bits, c.counted, c.held);
  uint32_t data = (uint32_t)c.frames * c.channels * c.bits / 8;
  std::string want = c.ok ? crafted_capture(c.channels, c.bits, data, data) : before;
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    std::string path = temp_name(c.name);
    write_all(path, before);
    ASSERT_TRUE(os_fault_set(fault));
    std::string why;
    bool ok = capture_set_frames(path.c_str(), c.frames, &why);
    os_fault_set("");
    std::vector<uint8_t> read = read_file_bytes(path.c_str());
    std::string after(read.begin(), read.end());
    remove(path.c_str());
    if (ok) {
      EXPECT_TRUE(c.ok);
      EXPECT_TRUE(after == want);
      continue;
    }
    EXPECT_FALSE(why.empty());
    if (!strcmp(fault, "sync:1") && c.ok) {
      EXPECT_NE(why.find("not confirm"), std::string::npos) << why;
      EXPECT_TRUE(after == want);
    } else {
      EXPECT_TRUE(after == before) << why << ": left " << after.size() << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SetFrames, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<SetFramesCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(SetFramesMissing, AMissingFileIsRefused) {
  std::string why;
  EXPECT_FALSE(capture_set_frames(temp_name("missing").c_str(), 0, &why));
  EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
}

// Holds `path` as the filter does while it records: an exclusive advisory
// lock on POSIX, an open that shares with no one on Windows.
struct RecordingHold {
#ifdef _WIN32
  HANDLE h;
  explicit RecordingHold(const std::string& path)
      : h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr)) {}
  bool held() const { return h != INVALID_HANDLE_VALUE; }
  ~RecordingHold() {
    if (held()) CloseHandle(h);
  }
#else
  int fd;
  explicit RecordingHold(const std::string& path) : fd(open(path.c_str(), O_WRONLY)) {
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      fd = -1;
    }
  }
  bool held() const { return fd >= 0; }
  ~RecordingHold() {
    if (held()) close(fd);
  }
#endif
};

// A file a recording holds: inspect (shared) and repair (exclusive) find it
// being recorded and change no byte; once it is let go, repair mends it.
TEST(RecordingLock, InspectAndRepairRefuseAFileBeingRecorded) {
  std::string path = temp_name("live");
  std::string before = crafted_capture(2, 16, 0, 4003);
  write_all(path, before);
  {
    RecordingHold hold(path);
    ASSERT_TRUE(hold.held());
    WavFile w = wav_inspect_locked(path.c_str());
    EXPECT_TRUE(w.in_use);
    WavRepair r = wav_repair(path.c_str());
    EXPECT_TRUE(r.file.in_use);
    EXPECT_FALSE(r.plan.mend);
    EXPECT_FALSE(r.mended);
    EXPECT_NE(r.plan.refusal.find("being recorded"), std::string::npos) << r.plan.refusal;
  }
  // Read once let go: on Windows no one else may even read it while it is held.
  std::vector<uint8_t> held_bytes = read_file_bytes(path.c_str());
  EXPECT_TRUE(std::string(held_bytes.begin(), held_bytes.end()) == before);
  EXPECT_FALSE(wav_inspect_locked(path.c_str()).in_use);
  WavRepair r = wav_repair(path.c_str());
  EXPECT_TRUE(r.mended) << r.plan.refusal << r.failure;
  EXPECT_EQ(r.plan.frames, 1000u);
  EXPECT_EQ(r.plan.cut_bytes, 3u);
  std::vector<uint8_t> read = read_file_bytes(path.c_str());
  EXPECT_TRUE(std::string(read.begin(), read.end()) == crafted_capture(2, 16, 4000, 4000));
  remove(path.c_str());
}

}  // namespace
