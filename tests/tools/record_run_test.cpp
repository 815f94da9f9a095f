// zrn-host's recording engine (record/run.h), linked directly, without the
// command line: every way a run ends, refused at each step or mixed to its
// end, hands up its reason and its hooks in order, and leaves nothing behind:
// no host memory, no handle, no thread, no render clock running, and no file
// it created unless it mixed. Native only: it reads the POSIX kernel
// stand-in's counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "host/zrn32.h"
#include "platform/kernel_clock.h"
#include "platform/kernel_faults.h"
#include "sound_io.h"
#include "support/file_bytes.h"
#include "support/temp_path.h"
#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/record/outputs.h"
#include "tools/zrn-host/record/run.h"

namespace fs = std::filesystem;

namespace {

// What each hook did, in order: n a note, o opened, b the mix began, l a
// look, e the mix ended, s the mix ended by a stop signal.
struct HookLog {
  std::string calls;
  bool stop_at_open;  // raise SIGINT once the files are open
};

void log_note(void* c, const std::string&) { ((HookLog*)c)->calls += 'n'; }
void log_opened(void* c, const Recording*) {
  HookLog* log = (HookLog*)c;
  log->calls += 'o';
  if (log->stop_at_open) raise(SIGINT);
}
void log_began(void* c, const Recording*) { ((HookLog*)c)->calls += 'b'; }
void log_look(void* c, const ProgressLook*) { ((HookLog*)c)->calls += 'l'; }
void log_ended(void* c, const ProgressLook*, bool stopped) {
  ((HookLog*)c)->calls += stopped ? 's' : 'e';
}

// The calls with the looks left out, once they are seen to lie between the
// mix's start and its end (a short mix may end before its first look).
std::string without_looks(const std::string& calls) {
  size_t first = calls.find('l'), last = calls.rfind('l');
  if (first != std::string::npos) {
    EXPECT_LT(calls.find('b'), first) << calls;
    EXPECT_GT(calls.find_first_of("es"), last) << calls;
  }
  std::string kept;
  for (char c : calls)
    if (c != 'l') kept += c;
  return kept;
}

// True when a 1 ms wait ends by the wall clock, as it does once no render
// clock runs; a clock left running would hold it for good, so a watchdog
// stops the clock after 10 s and the answer is false.
bool waits_keep_wall_clock() {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::mutex lock;
  std::condition_variable woke;
  bool done = false, rescued = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> held(lock);
    if (!woke.wait_for(held, std::chrono::seconds(10), [&] { return done; })) {
      rescued = true;
      kernel_render_clock_stop();
    }
  });
  DWORD result = WaitForSingleObject(e, 1);
  {
    std::lock_guard<std::mutex> held(lock);
    done = true;
  }
  woke.notify_one();
  watchdog.join();
  CloseHandle(e);
  return result == WAIT_TIMEOUT && !rescued;
}

struct RunCase {
  const char* name;
  void (*ask)(RecordOptions* o);  // what the run is asked beyond 0.25 s at --speed max
  const char* fault;              // "NAME=1" for the run's environment, or null
  bool bad_module;                // a module path that loads nothing
  bool out_taken;                 // the output (or with --join the joined name) exists
  bool stop_at_open;              // a stop signal comes once the files are open
  bool mixed;
  const char* says;   // what the reason holds ("" once it mixed)
  const char* hooks;  // HookLog's calls, the looks left out
};

void two_drivers(RecordOptions* o) { o->drivers = 2; }
void sine_too_high(RecordOptions* o) { o->sine_hz = 30000; }
void under_a_frame(RecordOptions* o) { o->seconds = 1e-6; }
void split_too_fine(RecordOptions* o) {
  o->seconds = 120;
  o->split_seconds = 0.0001;
}
void joined(RecordOptions* o) {
  o->split_seconds = 0.1;
  o->join = true;
}
void until_stopped(RecordOptions* o) {
  o->seconds = 0;
  o->until_stopped = true;
}
void unknown_conversion(RecordOptions* o) {
  o->use_strftime = true;
  o->out += "-%Q";
}
void paced(RecordOptions* o) {
  o->speed_max = false;
  o->speed = 1;
  o->seconds = 30;
}

const RunCase kCases[] = {
    {"Mixed", two_drivers, nullptr, false, false, false, true, "", "obe"},
    {"StoppedBySignal", paced, nullptr, false, false, true, true, "", "obs"},
    {"StoppedUntilStopped", until_stopped, nullptr, false, false, true, true, "", "obs"},
    {"StartTimeNameRefused", unknown_conversion, nullptr, false, false, false, false,
     "'%Q' is no strftime conversion", ""},
    {"SineAboveHalfTheRate", sine_too_high, nullptr, false, false, false, false,
     "sine of 30000 Hz is not below half the rate (22050 Hz)", ""},
    {"LessThanOneFrame", under_a_frame, nullptr, false, false, false, false,
     "--seconds 1e-06: is less than one frame at 44100 Hz", ""},
    {"TooManyParts", split_too_fine, nullptr, false, false, false, false,
     "--split 0.0001 would make 12000 files per driver; at most 10000", ""},
    {"OutputExists", two_drivers, nullptr, false, true, false, false,
     "already exists; give --force to overwrite it", ""},
    {"JoinedNameExists", joined, nullptr, false, true, false, false, "--join: output '", ""},
    {"ModuleDoesNotLoad", two_drivers, nullptr, true, false, false, false,
     "cannot load the filter module '", ""},
    {"PartOpenFails", two_drivers, "ZRN_HOST_TEST_FAIL_PART_OPEN=1", false, false, false, false,
     "a test fault", ""},
    {"MixerDoesNotStart", two_drivers, "ZRN_HOST_TEST_FAIL_THREAD_START=1", false, false, false,
     false, "the host's mixer thread could not start", "o"},
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RecordRunExit : public ::testing::TestWithParam<RunCase> {};

// The run's reason and hooks, and nothing of it left but the files a mix made.
TEST_P(RecordRunExit, HandsUpItsEndAndReleasesEverything) {
  const RunCase& c = GetParam();
  RecordOptions o;
  o.out = test_temp_path("run");
  o.speed_max = true;
  o.speed = 0;
  o.seconds = 0.25;
  o.quiet = true;
  c.ask(&o);
  std::vector<std::string> outputs;
  for (uint32_t i = 0; i < o.drivers; i++)
    outputs.push_back(output_name(o.out, i, o.drivers, 0, 1));
  std::string taken = o.join ? joined_output_name(&o, 0) : outputs[0];
  if (c.out_taken) std::ofstream(taken, std::ios::binary) << "kept";
  if (c.fault) putenv((char*)c.fault);
  int32_t handles = kernel_live_handles();

  HookLog log{"", c.stop_at_open};
  RecordHooks hooks{};
  hooks.context = &log;
  hooks.note = log_note;
  hooks.opened = log_opened;
  hooks.mix_began = log_began;
  hooks.mix_look = log_look;
  hooks.mix_ended = log_ended;
  RecordRun run;
  bool mixed =
      run_recording(&run, &o, c.bad_module ? "/nonexistent/capture_filter.so" : CAPTURE_FILTER_PATH,
                    "record_run_test", &hooks);
  int stop_signal = record_stop_signal();
  default_stop_signals();
  if (c.fault) unsetenv(std::string(c.fault, strchr(c.fault, '=')).c_str());

  EXPECT_EQ(mixed, c.mixed);
  if (c.mixed)
    EXPECT_EQ(run.refused, "");
  else
    EXPECT_NE(run.refused.find(c.says), std::string::npos) << run.refused;
  EXPECT_EQ(without_looks(log.calls), c.hooks);
  EXPECT_EQ(stop_signal, c.stop_at_open ? SIGINT : 0);
  EXPECT_EQ(run.r.module, nullptr) << "the module left loaded";
  EXPECT_EQ(run.r.count, 0u) << "drivers left created";
  EXPECT_EQ(run.r.sound_file, nullptr);
  EXPECT_EQ(zrn_alloc_live_blocks(), 0u) << "host memory left allocated";
  EXPECT_EQ(kernel_live_handles(), handles) << "handles left open";
  EXPECT_EQ(kernel_live_threads(), 0) << "a writer thread still runs";
  EXPECT_TRUE(waits_keep_wall_clock()) << "the render clock still runs";
  for (const std::string& name : outputs) {
    SCOPED_TRACE(name);
    if (c.out_taken && name == taken) {
      std::vector<uint8_t> kept = read_file_bytes(name.c_str());
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept")
          << "a file that was there is left as it was";
    } else if (!c.mixed) {
      EXPECT_FALSE(fs::exists(name)) << "a run that did not mix leaves no file of its own";
    } else {
      Sound s;
      ASSERT_TRUE(read_sound(name, &s));
      EXPECT_EQ(s.info.samplerate, 44100);
      EXPECT_EQ(s.info.channels, 2);
      if (c.stop_at_open)
        EXPECT_LT(s.info.frames, (sf_count_t)run.r.plan.frames);
      else
        EXPECT_EQ(s.info.frames, (sf_count_t)run.r.plan.frames);
      EXPECT_TRUE(run.cut_failures.empty());
    }
    std::error_code ec;
    fs::remove(name, ec);
  }
  std::error_code ec;
  fs::remove(taken, ec);
}

INSTANTIATE_TEST_SUITE_P(Ends, RecordRunExit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunCase>& i) { return i.param.name; });

}  // namespace
