// zrn-host record when the world changes under a recording or a step fails:
// a part's name taken while the run goes on, a part's open that fails, a
// mixer thread that cannot start, a device or a FIFO given as the output, the
// whole process stopped. Native only: it spawns the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sound_io.h"
#include "tool_run.h"
#include "tools/zrn-host/filter_facts.h"

namespace fs = std::filesystem;

namespace {

using tool_run::Args;
using tool_run::contents_of;
using tool_run::Outcome;
using tool_run::parse_report;
using tool_run::read_text;
using tool_run::RowName;
using tool_run::RunSetup;
using tool_run::ToolTest;
using tool_run::write_bytes;

class RecordFaults : public ToolTest {};

// What appears at part 3's name while part 1 records.
enum Intruder { NONE, PLAIN_FILE, LINK_TO_FILE, BROKEN_LINK };

struct TakenCase {
  const char* name;
  Intruder intruder;
  Args more;  // beyond the common arguments
  RunSetup setup;
  const char* message;  // the line on standard error
};

const TakenCase k_taken[] = {
    {"a file", PLAIN_FILE, {}, {}, "'take.003.wav' appeared after the recording started"},
    {"a file, with --force",
     PLAIN_FILE,
     {"--force"},
     {},
     "'take.003.wav' appeared after the recording started"},
    {"a link to a file", LINK_TO_FILE, {}, {}, "'take.003.wav' appeared after the recording"},
    {"a broken link", BROKEN_LINK, {}, {}, "'take.003.wav' appeared after the recording"},
    {"part 3's open fails, at max",
     NONE,
     {"--speed", "max"},
     {{"ZRN_HOST_TEST_FAIL_PART_OPEN=3"}},
     "the filter refused to open 'take.003.wav'"},
};

class PartNameTakenOrUnopenable : public RecordFaults,
                                  public ::testing::WithParamInterface<TakenCase> {};

// A name is this run's only once its part opens: whatever appeared at part
// 3's name since the start (a file, a link to one, a broken link; with
// --force too, which was given for what was there at the start) is left
// exactly as it is, nothing is created through it, and the run ends there
// with exit 3, parts 1 and 2 complete. A part whose open fails ends the run
// the same way.
TEST_P(PartNameTakenOrUnopenable, EndsTheRunKeepingTheEarlierParts) {
  const TakenCase& c = GetParam();
  const uint64_t part_frames = 8000;  // --split 1 at 8000 Hz
  write_bytes(at("target.wav"), "the link's target");
  // Part 3 opens 2 s into the mix at x1: long after the start line.
  Args args{"record",  "--out", "take.wav",  "--rate", "8000",    "--channels", "1",
            "--split", "1",     "--seconds", "5",      "--speed", "1"};
  args.insert(args.end(), c.more.begin(), c.more.end());
  pid_t pid = spawn_recording(args, c.setup);
  ASSERT_GT(pid, 0);
  int made = 0;
  if (c.intruder == PLAIN_FILE) {
    int fd = open(at("take.003.wav").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    made = fd >= 0 && write(fd, "precious", 8) == 8 ? 0 : -1;
    if (fd >= 0) close(fd);
  } else if (c.intruder == LINK_TO_FILE) {
    made = symlink("target.wav", at("take.003.wav").c_str());
  } else if (c.intruder == BROKEN_LINK) {
    made = symlink("nowhere.wav", at("take.003.wav").c_str());
  }
  // Taken exclusively, so the run cannot have opened part 3 before it.
  ASSERT_EQ(made, 0) << "the test could not take part 3's name: " << strerror(errno);
  Outcome r = finish(pid);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  std::vector<tool_run::Block> files = parse_report(r.out).files;
  ASSERT_EQ(files.size(), 2u) << r.out;
  std::map<std::string, std::string> want{{"target.wav", "the link's target"}};
  for (int p = 0; p < 2; p++) {
    std::string name = "take.00" + std::to_string(p + 1) + ".wav";
    EXPECT_EQ(files[p]["file"], name);
    EXPECT_EQ(files[p]["frames_recorded"], std::to_string(part_frames)) << name;
    EXPECT_EQ(files[p]["loss"], "none") << name;
    EXPECT_EQ(files[p]["header"], "agrees") << name;
    Sound s;
    ASSERT_TRUE(read_sound(at(name), &s)) << name;
    EXPECT_EQ((uint64_t)s.info.frames, part_frames) << name;
    want[name] = read_text(at(name));
  }
  if (c.intruder == PLAIN_FILE) want["take.003.wav"] = "precious";
  if (c.intruder == LINK_TO_FILE) want["take.003.wav"] = "-> target.wav";
  if (c.intruder == BROKEN_LINK) want["take.003.wav"] = "-> nowhere.wav";
  EXPECT_TRUE(contents_of(work_) == want) << "the folder holds more, less or other than it should";
}

INSTANTIATE_TEST_SUITE_P(RecordFaults, PartNameTakenOrUnopenable, ::testing::ValuesIn(k_taken),
                         RowName());

struct NoStartCase {
  const char* name;
  RunSetup setup;
  const char* message;
};

// A run that fails before its mix starts (the first files' open, the mixer
// thread) says so in one line, exits 2 and leaves none of its files: the
// thread's failure no longer aborts the program with the files half made.
TEST_F(RecordFaults, RunThatCannotStartLeavesNoFileOfItsOwn) {
  const NoStartCase cases[] = {
      {"the first part's open", {{"ZRN_HOST_TEST_FAIL_PART_OPEN=1"}}, "refused to open 'take-1"},
      {"the mixer thread",
       {{"ZRN_HOST_TEST_FAIL_THREAD_START=1"}},
       "the host's mixer thread could not start"},
  };
  for (const NoStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    tool_run::empty_folder(work_);
    write_bytes(at("keep.wav"), "someone's");
    Outcome r = run({"record", "--out", "take.wav", "--drivers", "3", "--split", "0.1", "--seconds",
                     "1", "--speed", "max"},
                    c.setup);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    EXPECT_TRUE(contents_of(work_) ==
                (std::map<std::string, std::string>{{"keep.wav", "someone's"}}));
  }
}

struct SpecialCase {
  const char* name;
  Args args;
  const char* message;
};

// The tool counts what each file lost from its length, which a device or a
// FIFO does not have: given as an output (or at a part's name, or through a
// link) it is refused before anything opens, even with --force, with the
// reason, and nothing is written to it.
TEST_F(RecordFaults, DeviceOrFifoAsOutputIsRefusedUpFront) {
  ASSERT_EQ(mkfifo(at("pipe.wav").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(at("cut.002.wav").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", work_ / "null.wav");
  const SpecialCase cases[] = {
      {"/dev/null",
       {"--out", "/dev/null", "--force", "--speed", "max", "--seconds", "60"},
       "output '/dev/null' is a character device; only a regular file can be recorded into"},
      {"a FIFO", {"--out", "pipe.wav", "--force"}, "output 'pipe.wav' is a FIFO"},
      {"a FIFO without --force", {"--out", "pipe.wav"}, "output 'pipe.wav' is a FIFO"},
      {"a FIFO at part 2's name",
       {"--out", "cut.wav", "--split", "0.1", "--force"},
       "output 'cut.002.wav' is a FIFO"},
      {"a link to /dev/null", {"--out", "null.wav", "--force"}, "is a character device"},
  };
  std::map<std::string, std::string> before = contents_of(work_);
  for (const SpecialCase& c : cases) {
    SCOPED_TRACE(c.name);
    Args args{"record", "--seconds", "0.3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(contents_of(work_) == before);
  }
}

// The held row's take: 16-bit stereo at 192 kHz, in which the ring keeps
// little time, so that a stop longer than that stays short.
const int k_held_rate = 192000;
const double k_ring_seconds = (double)FILTER_RING_HOLDS / (k_held_rate * 4);
// Stopped a second longer than the ring keeps: what comes due meanwhile is
// more than the ring can take when the mix catches up.
const double k_held_stop = k_ring_seconds + 1;

std::string seconds_text(double seconds) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

struct StopCase {
  const char* name;
  Args args;
  std::chrono::milliseconds stopped;  // how long the process stays stopped: the fault itself
  bool writer_held;                   // the writer flushes only at the close
  int exit_code;
  const char* loss;  // the report's loss: line
};

const StopCase k_stops[] = {
    {"x1, stopped 3 s",
     {"--seconds", "5", "--speed", "1"},
     std::chrono::seconds(3),
     false,
     0,
     "none"},
    {"max, stopped 4 s",
     {"--seconds", "60", "--speed", "max"},
     std::chrono::seconds(4),
     false,
     0,
     "none"},
    // The take runs 2 s past the stop, so that the process is starved
    // after it for a while.
    {"x1, stopped longer than the ring keeps, the writer held",
     {"--seconds", seconds_text(k_held_stop + 2), "--speed", "1", "--rate",
      std::to_string(k_held_rate)},
     std::chrono::milliseconds((long)(k_held_stop * 1000)),
     true,
     3,
     "ring overflow"},
};

class StoppedProcess : public RecordFaults, public ::testing::WithParamInterface<StopCase> {};

// The whole process stopped (SIGSTOP, Ctrl-Z, a suspended machine), its
// writer with it, for longer than a file may wait without growing: once it
// runs again nothing counts the stop as a failed write. At x1 for 3 s the
// catch-up fits the ring, so nothing is lost and no loss is shown; at max the
// gate was waiting through the stop and lets the mix go on. (Whether the
// watch or the gate looks before the writer's first flush after the stop is
// the system's choice; either way nothing may be called lost.)
//
// Stopped at x1 for longer than the ring keeps, the catch-up overruns the
// ring: a ring overflow, and only that, said as the stop's and not the
// speed's. A writer that wakes at once after the stop drains while the mixer
// catches up, and on a slow machine it keeps up; so in this row the writer
// is held until the close, and what came due during the stop overflows the
// ring whatever the machine's speed. A held writer's file never grows, and a
// file that does not grow while bytes wait counts as a failed write after
// 2 s of running; so after the stop the process is starved until it ends
// (runs of 250 ms, stops of 700 ms): no run lasts that long, and every stop
// is longer than the 500 ms between two looks that tell the watch the
// process did not run, so the watch sees a stop even when it had not looked
// yet before the first.
TEST_P(StoppedProcess, IsNoFailedWrite) {
  const StopCase& c = GetParam();
  Args args{"record", "--out", "s.wav"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunSetup setup;
  if (c.writer_held) setup.env = {"ZRN_HOST_TEST_HOLD_WRITERS=1"};
  pid_t pid = spawn_recording(args, setup);
  ASSERT_GT(pid, 0);
  // Under way: the writer has written a first piece. A held writer writes
  // nothing before the close; its stop comes as soon as the mix starts.
  if (!c.writer_held)
    ASSERT_TRUE(tool_run::wait_for_frames(at("s.wav"), 1, 4)) << "the writer never wrote";
  tool_run::stop_for(pid, c.stopped);
  if (c.writer_held)
    ASSERT_TRUE(tool_run::starve_until_end(pid, std::chrono::milliseconds(250),
                                           std::chrono::milliseconds(700)));
  Outcome r = finish(pid);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  std::vector<tool_run::Block> files = parse_report(r.out).files;
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_EQ(files[0]["loss"], c.loss);
  EXPECT_EQ(r.err.find("write failed"), std::string::npos) << r.err;
  if (c.exit_code == 0) {
    EXPECT_EQ(files[0]["frames_dropped"], "0");
    EXPECT_EQ(r.err.find("frames are being lost"), std::string::npos) << r.err;
    return;
  }
  EXPECT_NE(files[0]["frames_dropped"], "0");
  EXPECT_NE(r.err.find("the ring overflowed (the process did not run for a while"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("ran faster"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("frames dropped"), r.err.rfind("frames dropped")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(RecordFaults, StoppedProcess, ::testing::ValuesIn(k_stops), RowName());

}  // namespace
