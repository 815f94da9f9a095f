// Native only: counts handles and threads through the POSIX kernel stand-in,
// and uses POSIX users, devices and limits to make the file system refuse.
//
// Real failures, no injected faults: the module loaded through the stand-in
// host meets a folder that does not exist, a folder it may not write, a
// device on which every write fails, a FIFO nobody reads, and a file size
// limit reached in the middle of a recording. Each open that fails says
// "Could not create file" and leaves nothing behind; a recording cut short
// stays a WAV whose header agrees with the bytes it holds.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/zrn32.h"
#include "platform/kernel_faults.h"
#include "recording_check.h"
#include "support/fifo_watch.h"

namespace {

const int kCannotArrange = 77;  // exit status of a child that could not become another user

class RealFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    handles_before_ = kernel_live_handles();
    module_ = zrn_module_load(CAPTURE_FILTER_PATH);
    ASSERT_NE(module_, nullptr) << zrn_host_error();
    ASSERT_EQ(zrn_filter_bind(zrn_module_provider(module_), &filter_), 1);
    driver_ = zrn_driver_create(44100, FORMAT_16BIT | FORMAT_STEREO, 4096);
  }
  void TearDown() override {
    zrn_driver_destroy(driver_);
    if (module_) zrn_module_unload(module_);
  }

  CaptureDriver* open(const std::string& name) {
    EXPECT_NE(filter_.set_provider_preference(filter_.filename_token, name.c_str()), -1);
    return filter_.open_driver(zrn_driver_handle(driver_), zrn_driver_build_buffer(driver_),
                               zrn_driver_build_bytes(driver_));
  }

  // An open on `name` that must fail as a file that cannot be created.
  void expect_open_refused(const std::string& name) {
    CaptureDriver* capture = open(name);
    EXPECT_EQ(capture, nullptr);
    if (capture) filter_.close_driver(capture);
    const char* text = filter_.error();
    EXPECT_STREQ(text ? text : "", "Could not create file");
    EXPECT_EQ(zrn_alloc_live_blocks(), 0u);
    EXPECT_EQ(kernel_live_handles(), handles_before_);
    EXPECT_EQ(kernel_live_threads(), 0);
  }

  int32_t handles_before_ = 0;
  ZrnModule* module_ = nullptr;
  ZrnFilter filter_{};
  ZrnDriver* driver_ = nullptr;
};

TEST_F(RealFailures, FolderThatDoesNotExist) {
  std::string dir = test_temp_path("real_missing", "");
  expect_open_refused(dir + "/capture.wav");
  EXPECT_NE(access(dir.c_str(), F_OK), 0) << "the open made the folder";
}

// Runs this one test again in a child process as the user nobody. Returns the
// child's exit status, or kCannotArrange.
int run_as_nobody(const char* test_name) {
  pid_t pid = fork();
  if (pid < 0) return kCannotArrange;
  if (pid == 0) {
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
      _exit(kCannotArrange);
    std::string filter = std::string("--gtest_filter=") + test_name;
    execl("/proc/self/exe", "real_failures_test", filter.c_str(), (char*)nullptr);
    _exit(kCannotArrange);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // 127: the loader could not reach the program or its libraries as nobody.
  return WEXITSTATUS(status) == 127 ? kCannotArrange : WEXITSTATUS(status);
}

TEST_F(RealFailures, FolderThatIsReadOnly) {
  if (geteuid() == 0) {
    // Root writes anywhere: the refusal can only be seen as another user.
    int status = run_as_nobody("RealFailures.FolderThatIsReadOnly");
    if (status == kCannotArrange)
      GTEST_SKIP() << "running as root and cannot run this case as nobody";
    EXPECT_EQ(status, 0) << "the case failed as nobody; its report is above";
    return;
  }
  std::string dir = test_temp_path("real_readonly", "");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  expect_open_refused(dir + "/capture.wav");
  EXPECT_NE(access((dir + "/capture.wav").c_str(), F_OK), 0);
  rmdir(dir.c_str());
}

// Every write to /dev/full fails, so the header cannot land: the open fails
// and the device, which is not a file the open made, stays.
TEST_F(RealFailures, DeviceOnWhichEveryWriteFails) {
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
  expect_open_refused("/dev/full");
  ASSERT_EQ(stat("/dev/full", &st), 0) << "the failed open removed /dev/full";
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A FIFO that nobody reads: the open fails at once instead of waiting for a
// reader, and the FIFO, which is not a file the open made, stays.
TEST_F(RealFailures, FifoWithNoReader) {
  std::string name = test_temp_path("real_fifo", "");
  ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
  FifoWatch watch(name);
  expect_open_refused(name);
  EXPECT_FALSE(watch.finish()) << "the open waited for a reader";
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0) << "the failed open removed the FIFO";
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  unlink(name.c_str());
}

// The process's file size limit stops the file in the middle of a frame, as a
// full disk would: the write that reaches it lands only in part, nothing is
// appended after it, and the header counts exactly the bytes that landed.
TEST_F(RealFailures, FileSizeLimitReachedWhileRecording) {
  const uint32_t flags = FORMAT_16BIT | FORMAT_STEREO;
  const uint32_t limit_body = 100002;  // half a frame past 25000 frames
  std::string name = test_temp_path("real_fsize");
  CaptureDriver* capture = open(name);
  ASSERT_NE(capture, nullptr) << filter_.error();

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 44 + limit_body;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);  // the write fails instead
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Twice the limit's worth, well within the ring, so nothing is dropped.
  ZrnMixConfig config{.source = index_source, .frames = limit_body / 2};
  ZrnMixer* mixer = zrn_mixer_start(&filter_, &driver_, &capture, 1, &config);
  ASSERT_NE(mixer, nullptr);
  zrn_mixer_join(mixer);
  EXPECT_EQ(filter_.close_driver(capture), 0);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  std::vector<uint8_t> file = read_file_bytes(name.c_str());
  WaveFields sizes = expect_wave_header(file, flags, 44100);
  ASSERT_EQ(file.size(), 44u + limit_body);
  std::vector<uint8_t> body(file.begin() + 44, file.end());
  std::vector<uint8_t> want = index_bytes(0, limit_body / 2 + 1, flags);
  EXPECT_EQ(prefix_mismatch(body, want.data(), want.size()), body.size());
  EXPECT_EQ(sizes.data_size, limit_body);
  EXPECT_EQ(sizes.riff_size, limit_body + 36);
  expect_sndfile_reads(name, flags, 44100, sizes.data_size, body);
  EXPECT_EQ(zrn_alloc_live_blocks(), 0u);
  EXPECT_EQ(kernel_live_handles(), handles_before_);
  unlink(name.c_str());
}

}  // namespace
