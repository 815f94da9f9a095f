// Many drivers mixed as fast as their files take it, through the shipped
// module and the stand-in host, with the gate and the render clock as
// zrn-host sets them, and the machine busy: the test pins itself to two
// cores and starts processes that keep both of them busy for the whole mix.
// The writers then wait their turn at the process-wide flush lock far longer
// than a file may wait without growing; the mix must only slow down, and
// every file be complete and byte for byte the plain run's for its driver's
// signal: one driver per signal, with no busy processes beside, gated as
// the row is so that it loses nothing however slow the machine.
// Native only: fork, CPU affinity, held descriptors and libsndfile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "host/zrn32.h"
#include "platform/kernel_faults.h"
#include "support/file_bytes.h"
#include "support/sanitizer.h"
#include "support/temp_path.h"
#include "support/wait_for_state.h"
#include "tools/zrn-host/record/gate_bytes.h"

namespace {

// Every driver as zrn-host opens it by default: 16-bit stereo, a pass of
// 10 ms. The rate makes each file more than the gate lets wait in under
// three seconds, so that the gate has to hold the mix back.
const int32_t k_rate = 96000;
const uint32_t k_flags = FORMAT_16BIT | FORMAT_STEREO;
const uint32_t k_pass_frames = (uint32_t)k_rate / 100;
const uint32_t k_frame_bytes = 4;
// Drivers take these signals in turn, so that a file that holds another
// driver's audio, or its own out of place, differs from its reference.
const uint32_t k_signals = 4;

struct Row {
  const char* name;
  uint32_t drivers;
  double seconds;
  uint32_t load_processes;  // busy processes on the two cores
  bool write_hangs;         // one write of the mix does not return until the mix has ended
  bool heavy;               // a minute or more under AddressSanitizer: run natively only
};

const Row k_rows[] = {
    {"64 drivers on two loaded cores", 64, 2.7, 4, false, false},
    {"256 drivers on two loaded cores", 256, 2.7, 2, false, true},
    // A disk that stops: the write holds the flush lock, so every file
    // stops with it, and the gate still ends the mix, once the rings it lets
    // fill are full: long enough a take that they fill well before its end.
    {"64 drivers on two loaded cores, a write that hangs", 64, 5, 4, true, false},
};

// A write of the filter's, on its writer thread, that does not return until
// the test lets it: a disk that has stopped taking data.
struct HangingWrite {
  std::mutex lock;
  std::condition_variable released_cond;
  uint32_t writes = 0;   // under lock: WriteFile calls seen
  uint32_t hang_at = 0;  // the write that hangs; 0: none
  bool hanging = false;  // under lock: it is hanging now
  bool released = false;
};

void hang_one_write(void* context, void*, uint32_t) {
  HangingWrite* h = (HangingWrite*)context;
  std::unique_lock<std::mutex> hold(h->lock);
  if (++h->writes != h->hang_at) return;
  h->hanging = true;
  h->released_cond.wait(hold, [h] { return h->released; });
}

void release_write(HangingWrite* h) {
  std::lock_guard<std::mutex> hold(h->lock);
  h->released = true;
  h->released_cond.notify_all();
}

// What the mix and the gate see: each driver's signal, and the file the
// filter writes held open by this side, as zrn-host holds it.
struct Mix {
  ZrnSignal signals[k_signals];
  std::vector<int> held;  // a read-only descriptor on each driver's file
};

void mix_source(void* context, uint32_t index, uint64_t first_sample, int32_t* out,
                uint32_t samples, uint32_t channels) {
  Mix* mix = (Mix*)context;
  zrn_signal_source(&mix->signals[index % k_signals], index, first_sample, out, samples, channels);
}

// The gate's look: the held file's sample bytes.
uint64_t held_file_bytes(void* context, uint32_t index) {
  struct stat st;
  if (fstat(((Mix*)context)->held[index], &st) != 0 || st.st_size < 44) return 0;
  return (uint64_t)st.st_size - 44;
}

// The two cores this process ends up on, and the busy processes on them;
// all undone by finish().
struct Load {
  cpu_set_t before;
  std::vector<pid_t> busy;

  // Pins this process (its threads to come with it) to two of the cores it
  // may use, and starts `processes` that spin there.
  void start(uint32_t processes) {
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 2; cpu--)
      if (CPU_ISSET(cpu, &before)) {
        CPU_SET(cpu, &two);
        taken++;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    for (uint32_t i = 0; i < processes; i++) {
      pid_t pid = fork();
      if (pid == 0) {
        volatile uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      ASSERT_GT(pid, 0);
      busy.push_back(pid);
    }
  }

  void finish() {
    for (pid_t pid : busy) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    busy.clear();
    sched_setaffinity(0, sizeof before, &before);
  }
};

class ManyDrivers : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    module_ = zrn_module_load(CAPTURE_FILTER_PATH);
    ASSERT_NE(module_, nullptr) << zrn_host_error();
    ASSERT_EQ(zrn_filter_bind(zrn_module_provider(module_), &filter_), 1);
    ASSERT_EQ(filter_.startup(), 0);
    for (uint32_t s = 0; s < k_signals; s++) {
      mix_.signals[s] = ZrnSignal{};
      mix_.signals[s].kind = ZRN_SIGNAL_NOISE_CHANNELS;
      mix_.signals[s].gain = 0.5;
      mix_.signals[s].seed = 1 + s;
      mix_.signals[s].rate = k_rate;
    }
  }
  void TearDown() override {
    release_write(&hang_);
    kernel_set_write_hook(nullptr, nullptr);
    load_.finish();
    close_all();
    for (const std::string& n : names_) unlink(n.c_str());
    if (module_) {
      filter_.shutdown();
      zrn_module_unload(module_);
    }
  }

  // Opens `count` drivers on files tagged `tag`, each held open by this side
  // as soon as the filter has made it.
  void open_all(const std::string& tag, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
      std::string name = test_temp_path(tag + std::to_string(i));
      names_.push_back(name);
      ASSERT_NE(filter_.set_provider_preference(filter_.filename_token, name.c_str()), -1);
      ZrnDriver* driver = zrn_driver_create(k_rate, k_flags, k_pass_frames * 2 * 4);
      ASSERT_NE(driver, nullptr);
      drivers_.push_back(driver);
      CaptureDriver* capture =
          filter_.open_driver(zrn_driver_handle(driver), zrn_driver_build_buffer(driver),
                              zrn_driver_build_bytes(driver));
      ASSERT_NE(capture, nullptr) << filter_.error();
      captures_.push_back(capture);
      int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << name;
      mix_.held.push_back(fd);
    }
  }

  // What a mix left of each driver: its frames mixed, and whether the gate
  // ended the mix on it.
  struct Mixed {
    std::vector<uint64_t> frames;
    std::vector<int> stalled;
  };

  // Mixes `frames` frames on every open driver with `config`, then lets a
  // hanging write go and closes the drivers (and stops the render clock
  // when `clock`). A mix that never ends is stopped at a deadline only a
  // hang reaches, and fails.
  Mixed mix_all(ZrnMixConfig config, uint64_t frames, bool clock) {
    config.source = mix_source;
    config.source_context = &mix_;
    config.hook_context = &mix_;
    config.frames = frames;
    uint32_t count = (uint32_t)drivers_.size();
    Mixed m{std::vector<uint64_t>(count), std::vector<int>(count)};
    ZrnMixer* mixer = zrn_mixer_start(&filter_, drivers_.data(), captures_.data(), count, &config);
    EXPECT_NE(mixer, nullptr);
    if (mixer) {
      EXPECT_TRUE(wait_state::wait_for(
          "the end of the mix", [&] { return zrn_mixer_wait(mixer, 100) != 0; },
          std::chrono::milliseconds(0), std::chrono::minutes(10)));
      zrn_mixer_stop(mixer);
      for (uint32_t i = 0; i < count; i++) {
        m.frames[i] = zrn_mixer_samples(mixer, i) / 2;
        m.stalled[i] = zrn_mixer_stalled(mixer, i);
      }
      release_write(&hang_);
      zrn_mixer_join(mixer);
    }
    close_all();
    if (clock) zrn_render_clock_stop();
    return m;
  }

  void close_all() {
    for (CaptureDriver* c : captures_) EXPECT_EQ(filter_.close_driver(c), 0);
    captures_.clear();
    for (int fd : mix_.held) close(fd);
    mix_.held.clear();
    for (ZrnDriver* d : drivers_) zrn_driver_destroy(d);
    drivers_.clear();
  }

  ZrnModule* module_ = nullptr;
  ZrnFilter filter_{};
  Mix mix_;
  Load load_;
  HangingWrite hang_;
  std::vector<ZrnDriver*> drivers_;
  std::vector<CaptureDriver*> captures_;
  std::vector<std::string> names_;
};

// A capture of `frames` frames: all of them, in a header that says so, as
// libsndfile reads it.
void expect_complete(const std::string& name, uint64_t frames, std::vector<uint8_t>* bytes) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(name.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << name << ": " << sf_strerror(nullptr);
  sf_close(sf);
  EXPECT_EQ((uint64_t)info.frames, frames) << name;
  EXPECT_EQ(info.samplerate, k_rate) << name;
  EXPECT_EQ(info.channels, 2) << name;
  *bytes = read_file_bytes(name.c_str());
  EXPECT_EQ(bytes->size(), 44 + frames * k_frame_bytes) << name;
}

// A writer that waits its turn at the flush lock, or a machine that is
// merely busy, only slows the mix down: every file ends complete, byte for
// byte the plain run's. A write that hangs still ends the mix as a stalled
// file, and every file holds exactly what was mixed for it, the plain run's
// up to there.
TEST_P(ManyDrivers, OnlySlowDownUnlessTheDiskStops) {
  const Row& row = GetParam();
  if (k_under_thread_sanitizer) GTEST_SKIP() << "too slow under ThreadSanitizer";
  if (row.heavy && k_under_address_sanitizer) GTEST_SKIP() << "too slow under AddressSanitizer";
  uint64_t frames = (uint64_t)(row.seconds * k_rate) / k_pass_frames * k_pass_frames;
  ASSERT_GT(frames * k_frame_bytes, (uint64_t)GATE_BYTES);

  // The plain run: one driver per signal, without the busy processes,
  // gated. Not paced: a paced run's writers fall behind real time on a
  // machine loaded hundreds deep (seen under AddressSanitizer), and its
  // rings then drop frames; the gate holds the mix instead. Other rows of
  // this test load the same two cores meanwhile, so its stall time is one
  // only a hang reaches: a slow disk never ends the reference short.
  open_all("plain", k_signals);
  ZrnMixConfig plain{};
  plain.gate.file_bytes = held_file_bytes;
  plain.gate.bytes = GATE_BYTES;
  plain.gate.stall_ms = (uint32_t)std::chrono::milliseconds(wait_state::k_deadline).count();
  bool plain_clock = zrn_render_clock_start() != 0;
  plain.gate.render_clock = plain_clock ? 1 : 0;
  Mixed reference = mix_all(plain, frames, plain_clock);
  for (uint32_t s = 0; s < k_signals; s++) ASSERT_EQ(reference.stalled[s], 0);
  std::vector<uint8_t> want[k_signals];
  for (uint32_t s = 0; s < k_signals; s++) expect_complete(names_[s], frames, &want[s]);

  // The row: every driver at once, as fast as the files take it, the gate,
  // the render clock and the mixer threads as zrn-host sets them (a thread
  // per core), on the loaded cores.
  load_.start(row.load_processes);
  bool clock = zrn_render_clock_start() != 0;
  open_all("many", row.drivers);
  if (row.write_hangs) {
    // Early in the mix: some two flushes of each driver's.
    hang_.hang_at = row.drivers * 4;
    hang_.released = false;
    kernel_set_write_hook(hang_one_write, &hang_);
  }
  ZrnMixConfig config{};
  config.gate.file_bytes = held_file_bytes;
  config.gate.bytes = GATE_BYTES;
  config.gate.render_clock = clock ? 1 : 0;
  config.threads = 2;
  Mixed m = mix_all(config, frames, clock);
  kernel_set_write_hook(nullptr, nullptr);
  load_.finish();

  uint32_t stalled = 0;
  for (uint32_t i = 0; i < row.drivers; i++) {
    SCOPED_TRACE("driver " + std::to_string(i));
    stalled += m.stalled[i] != 0;
    if (!row.write_hangs) {
      EXPECT_EQ(m.stalled[i], 0);
      EXPECT_EQ(m.frames[i], frames);
    }
    std::vector<uint8_t> got;
    expect_complete(names_[k_signals + i], m.frames[i], &got);
    const std::vector<uint8_t>& plain = want[i % k_signals];
    ASSERT_LE(got.size(), plain.size());
    // The header counts what the file holds; the samples are the plain run's.
    EXPECT_TRUE(std::equal(got.begin() + 44, got.end(), plain.begin() + 44));
    if (!row.write_hangs) EXPECT_TRUE(got == plain);
  }
  if (row.write_hangs) {
    std::lock_guard<std::mutex> hold(hang_.lock);
    EXPECT_TRUE(hang_.hanging);
    EXPECT_GE(stalled, 1u);
    EXPECT_LT(*std::min_element(m.frames.begin(), m.frames.end()), frames);
  }
}

INSTANTIATE_TEST_SUITE_P(Host, ManyDrivers, ::testing::ValuesIn(k_rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; c++)
                             name += isalnum((unsigned char)*c) ? *c : '_';
                           return name;
                         });

}  // namespace
