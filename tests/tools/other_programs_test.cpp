// Another program acting on a file that a recording holds: a second zrn-host
// with --force, or a file put at a name the take is to use or in its folder
// (what a join killed with SIGKILL leaves: process 999999999 is beyond any
// system's process ids). Each row takes a
// paced recording, acts once its file is open, and then checks that every
// sample of the take is somewhere (in the file it went to, or in the parts
// that were kept) against the same take recorded alone, that the other
// program's file is as it left it, and that each side said what happened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound_io.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using tool_run::Args;
using tool_run::has_line;
using tool_run::Outcome;
using tool_run::read_text;
using tool_run::ToolTest;
using tool_run::write_bytes;

struct ActingCase {
  const char* name;
  const char* seconds;   // the take's length
  Args take;             // record's other arguments
  const char* out;       // the take's --out
  const char* act_when;  // the file whose header opens the act
  // A zrn-host command, or {"put", NAME, BYTES} (a file written at NAME),
  // {"mv", FROM, TO}, {"rm", NAME} or {"truncate", NAME, BYTES} (once it
  // holds a second).
  Args act;
  int act_exit;                          // the other program's status (-1: not a program)
  const char* act_says;                  // part of its error line, or ""
  int take_exit;                         // the recording's status
  const char* take_says;                 // part of the recording's error lines, or ""
  std::vector<std::string> report_says;  // lines its report holds
  // Where the take's frames are at the end, in order; none when they are
  // gone with a file removed.
  std::vector<std::string> holding;
  const char* left_alone;  // a file the other program made, and its bytes, or ""
  const char* left_bytes;
};

class OtherPrograms : public ToolTest, public ::testing::WithParamInterface<ActingCase> {
 protected:
  // Every frame of the files at `names`, one after another.
  std::vector<int> frames_of(const std::vector<std::string>& names) {
    std::vector<int> all;
    for (const std::string& name : names) {
      Frames f;
      EXPECT_TRUE(read_frames(at(name), &f)) << name;
      all.insert(all.end(), f.values.begin(), f.values.end());
    }
    return all;
  }
};

const ActingCase kCases[] = {
    {"join --force into the file being recorded",
     "3",
     {},
     "live.wav",
     "live.wav",
     {"join", "a.wav", "--out", "live.wav", "--force"},
     1,
     "output 'live.wav' is being recorded (another program holds it); refused even with --force",
     0,
     "",
     {"file: live.wav"},
     {"live.wav"},
     "",
     ""},
    {"join --force into the part being recorded",
     "4",
     {"--split", "2"},
     "live.wav",
     "live.002.wav",
     {"join", "a.wav", "--out", "live.002.wav", "--force"},
     1,
     "output 'live.002.wav' is being recorded",
     0,
     "",
     {"file: live.001.wav", "file: live.002.wav"},
     {"live.001.wav", "live.002.wav"},
     "",
     ""},
    {"a file put at the join's name during a --join --force take",
     "2",
     {"--split", "1", "--join", "--force"},
     "c.wav",
     "c.001.wav",
     {"put", "c.wav", "precious"},
     -1,
     "",
     6,
     "join: output 'c.wav' appeared since it was checked; it is left as it is; the parts "
     "are kept",
     {"file: c.001.wav", "file: c.002.wav"},
     {"c.001.wav", "c.002.wav"},
     "c.wav",
     "precious"},
    {"the file moved during the take",
     "3",
     {},
     "f.wav",
     "f.wav",
     {"mv", "f.wav", "g.wav"},
     -1,
     "",
     0,
     "",
     {"file: g.wav", "moved_from: f.wav", "header: agrees"},
     {"g.wav"},
     "",
     ""},
    {"its folder moved during the take",
     "3",
     {},
     "d/f.wav",
     "d/f.wav",
     {"mv", "d", "e"},
     -1,
     "",
     0,
     "",
     {"file: e/f.wav", "moved_from: d/f.wav", "header: agrees"},
     {"e/f.wav"},
     "",
     ""},
    {"a closed part moved before the join",
     "4",
     {"--split", "2", "--join"},
     "c.wav",
     "c.002.wav",
     {"mv", "c.001.wav", "moved.wav"},
     -1,
     "",
     0,
     "",
     {"file: moved.wav", "moved_from: c.001.wav", "joined: c.wav"},
     {"c.wav"},
     "",
     ""},
    {"the temporary file of a killed join, put in the folder of a --join take",
     "2",
     {"--split", "1", "--join"},
     "c.wav",
     "c.001.wav",
     {"put", ".c.wav.join-999999999-abcdef.tmp", "half a join"},
     -1,
     "",
     0,
     "join: '.c.wav.join-999999999-abcdef.tmp' (11 bytes) is left from a join that did not "
     "finish (process 999999999 is gone); it is no joined file: remove it when it is not wanted",
     {"joined: c.wav", "joined_parts_removed: 2"},
     {"c.wav"},
     ".c.wav.join-999999999-abcdef.tmp",
     "half a join"},
    {"join --force into a closed part before the take's join",
     "4",
     {"--split", "2", "--join"},
     "c.wav",
     "c.002.wav",
     {"join", "a.wav", "--out", "c.001.wav", "--force"},
     0,
     "",
     3,
     "c.001.wav: 88200 frames lost: the file was removed during the recording, holding 88200 "
     "frames; the file now at its name is another",
     {"loss: file removed", "frames_recorded: 0",
      "header: disagrees, the file was replaced by another"},
     {},
     "",
     ""},
    {"the file removed during the take",
     "3",
     {},
     "r.wav",
     "r.wav",
     {"rm", "r.wav"},
     -1,
     "",
     3,
     "r.wav: 132300 frames lost: the file was removed during the recording, holding 132300 "
     "frames",
     {"loss: file removed", "frames_recorded: 0"},
     {},
     "",
     ""},
    // The filter's writer writes on at its own place, past the cut: the
    // file ends at its full length, with zeros where the cut took frames.
    {"the file cut short during the take",
     "3",
     {},
     "t.wav",
     "t.wav",
     {"truncate", "t.wav", "1000"},
     -1,
     "",
     3,
     "frames lost: the file was cut short during the recording by another program (to ",
     {"loss: file cut", "frames_mixed: 132300"},
     {},
     "",
     ""},
};

TEST_P(OtherPrograms, NoSampleIsLostAndEachSideSaysWhatHappened) {
  const ActingCase& c = GetParam();
  // A 1 s source file for the joins, and what each take holds when nothing
  // acts on it.
  ASSERT_EQ(
      run({"record", "--out", "a.wav", "--seconds", "1", "--speed", "max", "--source", "noise:3"})
          .exit_code,
      0);
  const std::string a_bytes = read_text(at("a.wav"));
  // The take alone, at full speed: byte for byte what a paced take holds.
  Args alone = {"record",   "--out",   "alone.wav", "--speed", "max",
                "--source", "noise:9", "--seconds", c.seconds};
  ASSERT_EQ(run(alone).exit_code, 0);
  std::vector<int> want = frames_of({"alone.wav"});

  if (fs::path(c.out).has_parent_path())
    fs::create_directories(work_ / fs::path(c.out).parent_path());
  Args args = {"record",   "--out",   c.out,       "--speed", "1",
               "--source", "noise:9", "--seconds", c.seconds, "--quiet"};
  args.insert(args.end(), c.take.begin(), c.take.end());
  pid_t pid = spawn(args);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(tool_run::wait_for_header(work_ / c.act_when));
  // The act's output goes to files of its own: the take's keep theirs
  // under other names.
  fs::rename(base_ / "stdout", base_ / "take.stdout");
  fs::rename(base_ / "stderr", base_ / "take.stderr");
  Outcome acted{-1, "", ""};
  if (c.act[0] == "put")
    write_bytes(at(c.act[1]), c.act[2]);
  else if (c.act[0] == "mv")
    fs::rename(at(c.act[1]), at(c.act[2]));
  else if (c.act[0] == "rm")
    fs::remove(at(c.act[1]));
  else if (c.act[0] == "truncate") {
    // Cut once it holds a second: where the writer writes on at the file's
    // new end, it then needs about a second to pass the length the watch saw
    // last, and a look on even a loaded machine comes sooner and sees the
    // file shorter. (A look that came only after that could not tell the
    // cut from frames the ring dropped.)
    ASSERT_TRUE(tool_run::wait_for_frames(at(c.act[1]), 44100, 4));
    fs::resize_file(at(c.act[1]), std::stoull(c.act[2]));
  } else {
    // The take is stopped while the other program runs, so that it acts
    // on the take where act_when found it: on loaded cores a program's
    // start and its join can take longer than the take has left. A stop
    // this short is caught up at x1 with nothing lost, as after Ctrl-Z.
    kill(pid, SIGSTOP);
    acted = run(c.act);
    kill(pid, SIGCONT);
  }
  Outcome take = finish(pid);
  take.out = read_text(base_ / "take.stdout");
  std::string take_err = read_text(base_ / "take.stderr");
  if (c.act_exit >= 0) {
    EXPECT_EQ(acted.exit_code, c.act_exit) << acted.err;
    EXPECT_NE(acted.err.find(c.act_says), std::string::npos) << acted.err;
  }
  EXPECT_EQ(take.exit_code, c.take_exit) << take_err << take.out;
  if (*c.take_says) EXPECT_NE(take_err.find(c.take_says), std::string::npos) << take_err;
  if (c.take_exit == 0)
    for (const std::string& loss : tool_run::values_of(take.out, "loss"))
      EXPECT_EQ(loss, "none") << take.out;
  for (const std::string& line : c.report_says)
    EXPECT_TRUE(has_line(take.out, line)) << line << "\n" << take.out;
  // The cut took at least the tenth of a second the file held past it (the
  // system tells holes by blocks of up to 4096 bytes), and nothing the file
  // holds is counted twice.
  if (c.act[0] == "truncate")
    for (const std::string& dropped : tool_run::values_of(take.out, "frames_dropped")) {
      EXPECT_GE(std::stoull(dropped), (44 + 4410 * 4 - 4096) / 4u) << take.out;
      EXPECT_LT(std::stoull(dropped), 132300u) << take.out;
    }
  if (!c.holding.empty())
    EXPECT_TRUE(frames_of(c.holding) == want) << "the take's frames are not all where it says";
  EXPECT_TRUE(read_text(at("a.wav")) == a_bytes);
  if (*c.left_alone) EXPECT_EQ(read_text(at(c.left_alone)), c.left_bytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, OtherPrograms, ::testing::ValuesIn(kCases), tool_run::RowName());

}  // namespace
