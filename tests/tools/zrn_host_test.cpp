// zrn-host end to end: the built program runs as a subprocess in a folder of
// its own, and its files are read back with libsndfile, never only with the
// program's own reader. Native only: it spawns with fork and exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/zrn32.h"
#include "sound_io.h"
#include "support/reference.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

using tool_run::Args;
using tool_run::Block;
using tool_run::empty_folder;
using tool_run::Input;
using tool_run::names_in;
using tool_run::Outcome;
using tool_run::parse_report;
using tool_run::read_text;
using tool_run::Report;
using tool_run::RowName;
using tool_run::RunSetup;
using tool_run::said;
using tool_run::ToolTest;
using tool_run::value_of;
using tool_run::whole;
using tool_run::write_bytes;

// The suite's tool fixture (a working folder per test, the program's
// standard output and error in files beside it, runs set up further:
// environment, file size limit, standard output to a full disk or closed;
// recordings spawned and waited on), with what these tests add: runs on a
// terminal.
class ZrnHost : public ToolTest {
 protected:
  // Runs the program on a terminal `columns` wide, with `env` ("NAME=value")
  // added; everything it writes, as the terminal got it, in `out`.
  Outcome run_on_terminal(const Args& args, int columns, const std::vector<std::string>& env) {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = (unsigned short)columns;
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
      if (chdir(work_.c_str()) != 0) _exit(127);
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      tool_run::exec_tool(args);
    }
    Outcome r{-1, "", ""};
    if (pid < 0) return r;
    char buffer[4096];
    ssize_t n;
    while ((n = read(terminal, buffer, sizeof buffer)) > 0) r.out.append(buffer, (size_t)n);
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = tool_run::exit_code_of(status);
    return r;
  }

  // "record --out NAME", then `more` and `then`, with NAME removed first: a
  // table's case run afresh in the folder the cases share.
  Args record_afresh(const std::string& name, const Args& more, const Args& then = Args()) {
    fs::remove(at(name));
    Args args{"record", "--out", name};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), then.begin(), then.end());
    return args;
  }

  // A short recording whose header agrees with it; its bytes.
  std::string record_good(const std::string& name) {
    Outcome r = run({"record", "--out", name, "--seconds", "0.25", "--speed", "50"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_text(at(name));
  }
};

std::vector<double> numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  std::string word;
  while (in >> word) v.push_back(word == "-inf" ? -INFINITY : std::stod(word));
  return v;
}

double db(double magnitude) { return magnitude > 0 ? 20 * log10(magnitude) : -INFINITY; }

void expect_level(double reported, double magnitude, const char* what, int channel) {
  double want = db(magnitude);
  if (std::isinf(want)) {
    EXPECT_TRUE(std::isinf(reported) && reported < 0) << what << " channel " << channel;
  } else {
    EXPECT_NEAR(reported, want, 0.006) << what << " channel " << channel;
  }
}

// The report's figures for one driver against the file as libsndfile reads it.
void expect_report_matches_file(const Block& b, const std::string& path, uint32_t bits,
                                uint32_t channels, int32_t rate) {
  Sound s;
  ASSERT_TRUE(read_sound(path, &s)) << path << ": " << sf_strerror(nullptr);
  EXPECT_EQ(s.info.samplerate, rate);
  EXPECT_EQ(s.info.channels, (int)channels);
  EXPECT_EQ(s.info.format, SF_FORMAT_WAV | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8));
  EXPECT_EQ(whole(b, "frames_recorded"), (uint64_t)s.info.frames);
  EXPECT_EQ(whole(b, "frames_dropped"), whole(b, "frames_mixed") - (uint64_t)s.info.frames);
  EXPECT_EQ(whole(b, "file_bytes"), fs::file_size(path));
  EXPECT_EQ(fs::file_size(path), 44 + (uint64_t)s.info.frames * channels * bits / 8);
  EXPECT_EQ(b.at("header"), "agrees");
  std::vector<double> peak(channels, 0), sum(channels, 0);
  for (size_t i = 0; i < s.samples.size(); i++) {
    peak[i % channels] = std::max(peak[i % channels], fabs(s.samples[i]));
    sum[i % channels] += s.samples[i] * s.samples[i];
  }
  std::vector<double> peaks = numbers(b.at("peak_dbfs")), rms = numbers(b.at("rms_dbfs"));
  // Two decimals: "-0.00" could only be a level just under full scale said
  // with the sign of a number it no longer shows.
  EXPECT_EQ(b.at("peak_dbfs").find("-0.00"), std::string::npos) << b.at("peak_dbfs");
  EXPECT_EQ(b.at("rms_dbfs").find("-0.00"), std::string::npos) << b.at("rms_dbfs");
  ASSERT_EQ(peaks.size(), channels);
  ASSERT_EQ(rms.size(), channels);
  for (uint32_t c = 0; c < channels; c++) {
    expect_level(peaks[c], peak[c], "peak", c);
    expect_level(rms[c], s.info.frames ? sqrt(sum[c] / s.info.frames) : 0, "rms", c);
  }
}

// Samples the file holds at the ends of the scale: every clipped sample is
// one of them.
std::vector<uint64_t> extremes(const Sound& s) {
  std::vector<uint64_t> n(s.info.channels, 0);
  for (size_t i = 0; i < s.shorts.size(); i++) {
    short v = s.shorts[i];
    bool wide = (s.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    n[i % s.info.channels] += wide ? (v == 32767 || v == -32768) : (v >= 32512 || v == -32768);
  }
  return n;
}

struct FormatCase {
  const char* name;
  uint32_t bits;
  uint32_t channels;
  int32_t rate;
  const char* source;
  double gain_db;
  // The signal the command mixes, where the test knows it sample for sample.
  bool known;
  ZrnSignal signal;
};

const FormatCase k_formats[] = {
    {"u8_mono_sine", 8, 1, 8000, "sine:1000", -6, true, {ZRN_SIGNAL_SINE, 1000, 0, 0, 0, 0, 8000}},
    {"u8_stereo_noise", 8, 2, 22050, "noise", 6, false, {}},
    {"s16_mono_sweep", 16, 1, 11025, "sweep", -3, false, {}},
    {"s16_stereo_sine",
     16,
     2,
     44100,
     "sine:440",
     6,
     true,
     {ZRN_SIGNAL_SINE, 440, 0, 0, 0, 0, 44100}},
    // A sine's crest at 0 dB is the largest sample the format holds, no clip.
    {"s16_stereo_sine_at_full_scale",
     16,
     2,
     48000,
     "sine:1000",
     0,
     true,
     {ZRN_SIGNAL_SINE, 1000, 0, 0, 0, 0, 48000}},
    {"u8_mono_sine_at_full_scale",
     8,
     1,
     48000,
     "sine:1000",
     0,
     true,
     {ZRN_SIGNAL_SINE, 1000, 0, 0, 0, 0, 48000}},
    {"s16_stereo_silence",
     16,
     2,
     48000,
     "silence",
     0,
     true,
     {ZRN_SIGNAL_SILENCE, 0, 0, 0, 0, 0, 48000}},
};

class Formats : public ZrnHost, public ::testing::WithParamInterface<FormatCase> {};

// One second at 50 times real time: the whole capture fits in the ring, so
// nothing may be dropped, and every figure is checked against libsndfile.
TEST_P(Formats, ReportAgreesWithTheFile) {
  const FormatCase& f = GetParam();
  Outcome r =
      run({"record", "--out", "f.wav", "--seconds", "1", "--speed", "50", "--rate",
           std::to_string(f.rate), "--bits", std::to_string(f.bits), "--channels",
           std::to_string(f.channels), "--source", f.source, "--gain", std::to_string(f.gain_db)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Report report = parse_report(r.out);
  EXPECT_EQ(report.top["drivers"], "1");
  EXPECT_EQ(report.top["interrupted"], "no");
  ASSERT_EQ(report.files.size(), 1u);
  const Block& b = report.files[0];
  EXPECT_EQ(b.at("file"), "f.wav");
  uint64_t mixed = whole(b, "frames_mixed");
  EXPECT_GE(mixed, (uint64_t)f.rate);  // whole passes until at least a second
  EXPECT_LT(mixed, (uint64_t)f.rate * 11 / 10);
  EXPECT_EQ(whole(b, "frames_dropped"), 0u);
  expect_report_matches_file(b, at("f.wav"), f.bits, f.channels, f.rate);

  Sound s;
  ASSERT_TRUE(read_sound(at("f.wav"), &s));
  std::vector<double> clipped = numbers(b.at("clipped"));
  ASSERT_EQ(clipped.size(), f.channels);
  std::vector<uint64_t> at_ends = extremes(s);
  for (uint32_t c = 0; c < f.channels; c++) {
    EXPECT_LE((uint64_t)clipped[c], at_ends[c]) << "channel " << c;
    if (f.gain_db <= 0) EXPECT_EQ(clipped[c], 0) << "channel " << c;
  }
  if (!f.known) return;
  // Sample for sample: the signal at the gain, through the 16- or 8-bit rule.
  ZrnSignal signal = f.signal;
  signal.gain = pow(10.0, f.gain_db / 20.0);
  std::vector<int32_t> want((size_t)mixed * f.channels);
  zrn_signal_source(&signal, 0, 0, want.data(), (uint32_t)want.size(), f.channels);
  ASSERT_EQ(s.shorts.size(), want.size());
  std::vector<uint64_t> want_clipped(f.channels, 0);
  size_t wrong = 0;
  for (size_t i = 0; i < want.size(); i++) {
    want_clipped[i % f.channels] += want[i] >= MIX_FULL_SCALE || want[i] < -MIX_FULL_SCALE;
    int got = f.bits == 16 ? s.shorts[i] : s.shorts[i] >> 8;
    int expect = f.bits == 16 ? ref_sample16(want[i]) : ref_sample8(want[i]) - 128;
    wrong += got != expect;
  }
  EXPECT_EQ(wrong, 0u);
  for (uint32_t c = 0; c < f.channels; c++) EXPECT_EQ((uint64_t)clipped[c], want_clipped[c]);
  if (f.gain_db > 0) EXPECT_GT(want_clipped[0], 0u);
}

INSTANTIATE_TEST_SUITE_P(EachFormat, Formats, ::testing::ValuesIn(k_formats),
                         [](const ::testing::TestParamInfo<FormatCase>& i) {
                           return std::string(i.param.name);
                         });

// A 16-bit file passes through at its own rate and channel count bit for bit,
// channels in their places; the passes past its end are silence.
TEST_F(ZrnHost, SoundFileSourceKeepsItsRateChannelsAndSamples) {
  const int frames = 5000;
  std::vector<double> in(frames * 2);
  for (int i = 0; i < frames; i++) {
    int left = (i * 37) % 65536 - 32768;
    in[2 * i] = left / 32768.0;
    in[2 * i + 1] = (-left - 1) / 32768.0;
  }
  write_sound(at("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2, in);
  Outcome r = run({"record", "--source", "src.wav", "--out", "copy.wav", "--speed", "100"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Report report = parse_report(r.out);
  ASSERT_EQ(report.files.size(), 1u);
  const Block& b = report.files[0];
  EXPECT_GE(whole(b, "frames_mixed"), (uint64_t)frames);
  EXPECT_EQ(b.at("clipped"), "0 0");
  expect_report_matches_file(b, at("copy.wav"), 16, 2, 22050);
  Sound source, s;
  ASSERT_TRUE(read_sound(at("src.wav"), &source));
  ASSERT_TRUE(read_sound(at("copy.wav"), &s));
  ASSERT_EQ(source.shorts.size(), in.size());
  ASSERT_GE(s.shorts.size(), in.size());
  size_t wrong = 0;
  for (size_t i = 0; i < s.shorts.size(); i++)
    wrong += s.shorts[i] != (i < in.size() ? source.shorts[i] : 0);
  EXPECT_EQ(wrong, 0u);
}

// Values beyond full scale in a float file reach the mix as they are: the
// report counts them per channel, while the file can only hold the ends of
// its scale.
TEST_F(ZrnHost, SoundFileOversAreCountedAsClipped) {
  const int frames = 1000;
  std::vector<double> in(frames);
  for (int i = 0; i < frames; i++) in[i] = i % 4 == 0 ? 1.5 : i % 4 == 1 ? -1.25 : 0.25;
  write_sound(at("over.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, in);
  Outcome r =
      run({"record", "--source", "over.wav", "--out", "o.wav", "--speed", "100", "--bits", "8"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Report report = parse_report(r.out);
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].at("clipped"), std::to_string(frames / 2));
  expect_report_matches_file(report.files[0], at("o.wav"), 8, 1, 8000);
  Sound s;
  ASSERT_TRUE(read_sound(at("o.wav"), &s));
  EXPECT_EQ(extremes(s)[0], (uint64_t)frames / 2);
}

TEST_F(ZrnHost, SeveralDriversRecordNumberedFiles) {
  Outcome r = run({"record", "--drivers", "3", "--out", "multi.wav", "--seconds", "0.5", "--speed",
                   "50", "--channels", "1", "--rate", "16000"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Report report = parse_report(r.out);
  EXPECT_EQ(report.top["drivers"], "3");
  ASSERT_EQ(report.files.size(), 3u);
  for (int i = 0; i < 3; i++) {
    std::string name = "multi-" + std::to_string(i + 1) + ".wav";
    EXPECT_EQ(report.files[i].at("file"), name);
    expect_report_matches_file(report.files[i], at(name), 16, 1, 16000);
  }
  EXPECT_EQ(names_in(work_), (std::set<std::string>{"multi-1.wav", "multi-2.wav", "multi-3.wav"}));
}

size_t samples_off_signal(const std::string& path, const ZrnSignal& signal, uint32_t bits,
                          uint64_t first);
ZrnSignal sine(double hz, int32_t rate);

struct StopCase {
  const char* name;
  int signal;
  const char* speed;
  const char* seconds;  // "0": until stopped, and the stop is the end asked for
  const char* stopped;  // the report's `stopped:`
  // Sent again at once to its process group, as `timeout` sends its signal:
  // one stop, which closes the take as a single signal does.
  bool group_too;
};

const StopCase k_stop_signals[] = {
    {"Ctrl-C", SIGINT, "1", "600", "by SIGINT", false},
    {"SIGTERM", SIGTERM, "1", "600", "by SIGTERM", false},
    {"SIGHUP", SIGHUP, "1", "600", "by SIGHUP", false},
    {"Ctrl-C at x0.001", SIGINT, "0.001", "600", "by SIGINT", false},
    {"SIGTERM at x0.001", SIGTERM, "0.001", "600", "by SIGTERM", false},
    {"Ctrl-C until stopped", SIGINT, "1", "0", "by SIGINT", false},
    {"SIGTERM until stopped", SIGTERM, "1", "0", "by SIGTERM", false},
    {"SIGHUP until stopped", SIGHUP, "1", "0", "by SIGHUP", false},
    {"Ctrl-C until stopped at x0.001", SIGINT, "0.001", "0", "by SIGINT", false},
    {"SIGTERM until stopped at max", SIGTERM, "max", "0", "by SIGTERM", false},
    {"Ctrl-C to it and its group at once, until stopped", SIGINT, "1", "0", "by SIGINT", true},
    {"SIGTERM to it and its group at once", SIGTERM, "1", "600", "by SIGTERM", true},
    {"SIGHUP to it and its group at once, at max", SIGHUP, "max", "0", "by SIGHUP", true},
};

class StopSignal : public ZrnHost, public ::testing::WithParamInterface<StopCase> {};

// True while `signal` waits to be taken by process `pid` (a signal sent to
// the process, not yet handed to any of its threads).
bool signal_waits(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("ShdPnd:", 0) == 0)
      return (strtoull(line.c_str() + 7, nullptr, 16) >> (signal - 1)) & 1;
  return false;  // gone
}

// A stop signal in the middle of a long recording ends the mix, at any pace
// (one pass every 10 s at x0.001), and the drivers are still closed: the file
// is complete and its header final. The status says which signal it was; a
// take until stopped (--seconds 0) ended as asked, with 0, and its report
// says what stopped it without calling it interrupted. The same signal sent
// twice at once is that one stop, never a second one.
TEST_P(StopSignal, EndsTheMixAndLeavesACompleteFile) {
  const StopCase& c = GetParam();
  bool until_stopped = !strcmp(c.seconds, "0");
  pid_t pid =
      spawn_recording({"record", "--out", "long.wav", "--seconds", c.seconds, "--speed", c.speed});
  ASSERT_GT(pid, 0);
  // Stopped once the mix is under way, however long that takes to come.
  ASSERT_TRUE(tool_run::wait_for_frames(at("long.wav"), 1, 4));
  kill(pid, c.signal);
  if (c.group_too) {
    // The second once the first is taken, as it happens to `timeout`'s two
    // (sent while the first waits, the two would be one for the system).
    for (int i = 0; i < 1000000 && signal_waits(pid, c.signal); i++) {
    }
    kill(-pid, c.signal);  // the program leads a group of its own
  }
  Outcome r = finish(pid);
  ASSERT_EQ(r.exit_code, until_stopped ? 0 : 128 + c.signal) << r.err;
  Report report = parse_report(r.out);
  EXPECT_EQ(report.top["interrupted"], until_stopped ? "no" : "yes");
  EXPECT_EQ(report.top["stopped"], c.stopped);
  EXPECT_EQ(whole(report.top, "frames_asked"), until_stopped ? 0u : 600u * 44100);
  ASSERT_EQ(report.files.size(), 1u);
  const Block& b = report.files[0];
  EXPECT_LT(whole(b, "frames_mixed"), 600u * 44100);
  EXPECT_GT(whole(b, "frames_mixed"), 0u);
  EXPECT_EQ(whole(b, "frames_dropped"), 0u);
  EXPECT_EQ(b.at("loss"), "none");
  expect_report_matches_file(b, at("long.wav"), 16, 2, 44100);
}

INSTANTIATE_TEST_SUITE_P(ZrnHost, StopSignal, ::testing::ValuesIn(k_stop_signals), RowName());

struct PartsStopCase {
  const char* name;
  int signal;
  const char* seconds;  // "0": until stopped
  Args more;            // beyond --split 0.1 at x2
  uint32_t drivers;
  const char* second_part;  // waited for before the stop, so that there are parts
  int status;
};

const PartsStopCase k_parts_stops[] = {
    {"SIGTERM in 6000 parts", SIGTERM, "600", {}, 1, "p.0002.wav", 128 + SIGTERM},
    {"Ctrl-C until stopped", SIGINT, "0", {}, 1, "p.00002.wav", 0},
    {"SIGHUP until stopped, joined", SIGHUP, "0", {"--join"}, 1, "p.00002.wav", 0},
    {"SIGTERM until stopped, 2 drivers joined",
     SIGTERM,
     "0",
     {"--join", "--drivers", "2"},
     2,
     "p-2.00002.wav",
     0},
};

class StopInParts : public ZrnHost, public ::testing::WithParamInterface<PartsStopCase> {};

// Stopped in the middle of a recording in parts: every part is complete,
// and the parts hold the mix from its first frame on, with none between.
// Until stopped, the parts are numbered for the most a take may make (five
// digits), and with --join each driver's parts are joined after the stop as
// after a take that ran its length: the joined file holds them all.
TEST_P(StopInParts, LeavesEveryPartComplete) {
  const PartsStopCase& c = GetParam();
  Args args{"record", "--out", "p.wav", "--seconds", c.seconds, "--split", "0.1", "--speed", "2"};
  args.insert(args.end(), c.more.begin(), c.more.end());
  bool joined = std::find(c.more.begin(), c.more.end(), "--join") != c.more.end();
  pid_t pid = spawn_recording(args);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(tool_run::wait_for_frames(at(c.second_part), 1, 4));
  kill(pid, c.signal);
  Outcome r = finish(pid);
  ASSERT_EQ(r.exit_code, c.status) << r.err;
  Report report = parse_report(r.out);
  ASSERT_GE(report.files.size(), 2u * c.drivers) << r.out;
  std::set<std::string> names;
  std::vector<uint64_t> first(c.drivers, 0);
  for (const Block& b : report.files) {
    uint32_t d = (uint32_t)whole(b, "driver") - 1;
    ASSERT_LT(d, c.drivers);
    EXPECT_EQ(whole(b, "first_frame"), first[d]);
    first[d] += whole(b, "frames_mixed");
    EXPECT_EQ(b.at("loss"), "none");
    if (joined) continue;  // the parts are gone into the joined file
    expect_report_matches_file(b, at(b.at("file")), 16, 2, 44100);
    EXPECT_EQ(samples_off_signal(at(b.at("file")), sine(440, 44100), 16, whole(b, "first_frame")),
              0u);
    names.insert(b.at("file"));
  }
  if (!joined) {
    EXPECT_EQ(names.count(!strcmp(c.seconds, "0") ? "p.00001.wav" : "p.0001.wav"), 1u);
    EXPECT_EQ(names_in(work_), names);
    return;
  }
  ASSERT_EQ(report.joined.size(), (size_t)c.drivers) << r.out;
  for (uint32_t d = 0; d < c.drivers; d++) {
    std::string file = c.drivers > 1 ? "p-" + std::to_string(d + 1) + ".wav" : "p.wav";
    EXPECT_EQ(report.joined[d].at("joined"), file);
    EXPECT_EQ(whole(report.joined[d], "joined_frames"), first[d]);
    names.insert(file);
    Sound s;
    ASSERT_TRUE(read_sound(at(file), &s));
    EXPECT_EQ((uint64_t)s.info.frames, first[d]);
    EXPECT_EQ(samples_off_signal(at(file), sine(440, 44100), 16, 0), 0u);
  }
  EXPECT_EQ(names_in(work_), names);
}

INSTANTIATE_TEST_SUITE_P(ZrnHost, StopInParts, ::testing::ValuesIn(k_parts_stops), RowName());

struct SecondStopCase {
  const char* name;
  int first, second;
  const char* seconds;
  Args more;
  const char* file;  // the file whose mix the signals stop
};

const SecondStopCase k_second_stops[] = {
    {"Ctrl-C, then Ctrl-C by SIGTERM, until stopped", SIGINT, SIGTERM, "0", {}, "t.wav"},
    {"SIGHUP, then SIGINT, a length", SIGHUP, SIGINT, "600", {}, "t.wav"},
    {"SIGINT, then SIGHUP, in parts until stopped",
     SIGINT,
     SIGHUP,
     "0",
     {"--split", "0.1", "--join"},
     "t.00001.wav"},
};

class SecondStop : public ZrnHost, public ::testing::WithParamInterface<SecondStopCase> {};

// A second stop signal ends the program at once, without closing the files
// or writing a report (nor joining): it says so in one line, and what it
// leaves is what a kill leaves, a file that `repair` mends or finds whole,
// every sample of it the mix's; in parts, the part that was opening may be
// empty, holding no audio. The two signals are sent while the process is
// stopped, so that both come while the first one's close runs.
TEST_P(SecondStop, EndsAtOnceLeavingFilesRepairMends) {
  const SecondStopCase& c = GetParam();
  Args args{"record", "--out", "t.wav", "--seconds", c.seconds, "--speed", "1"};
  args.insert(args.end(), c.more.begin(), c.more.end());
  pid_t pid = spawn_recording(args);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(tool_run::wait_for_frames(at(c.file), 1, 4));
  kill(pid, SIGSTOP);
  kill(pid, c.first);
  kill(pid, c.second);
  kill(pid, SIGCONT);
  Outcome r = finish(pid);
  // Which of the two ends it is the order the system hands them over in.
  EXPECT_TRUE(r.exit_code == 128 + c.first || r.exit_code == 128 + c.second) << r.exit_code;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("zrn-host: stopped at once by a second stop signal; the files were not "
                       "closed: 'zrn-host repair FILE' mends each"),
            std::string::npos)
      << r.err;
  std::set<std::string> left = names_in(work_);
  ASSERT_FALSE(left.empty());
  for (const std::string& name : left) {
    SCOPED_TRACE(name);
    if (fs::file_size(at(name)) == 0) {
      EXPECT_EQ(name, *left.rbegin()) << "only the part that was opening may be empty";
      continue;
    }
    Outcome mend = run({"repair", name});
    EXPECT_EQ(mend.exit_code, 0) << mend.err;
    Outcome look = run({"inspect", name});
    EXPECT_EQ(look.exit_code, 0) << look.out;
    EXPECT_EQ(value_of(look.out, "header"), "agrees");
  }
  EXPECT_EQ(samples_off_signal(at(c.file), sine(440, 44100), 16, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(ZrnHost, SecondStop, ::testing::ValuesIn(k_second_stops), RowName());

struct OwnEndCase {
  const char* name;
  Args args;                                           // beyond --seconds 0 --speed max --out e.wav
  std::vector<std::string> env;                        // for the run
  enum { BUILT_IN, STREAM, CUT_STREAM, FILE } source;  // CUT_STREAM: half the frames it counts
  const char* stopped;                                 // the report's `stopped:`
  const char* says;                                    // a line on standard error ("" for none)
  uint64_t files;                                      // reported; 0 for one per joined part
  uint64_t file_frames;  // frames of each file but the last; 0: the source's own, all in one
};

// The tone the stream and file rows play: 8000 frames at 16 kHz mono.
const int k_tone_frames = 8000;

const OwnEndCase k_own_ends[] = {
    {"at the header's limit, unsplit",
     {},
     {"ZRN_HOST_TEST_HEADER_LIMIT=40000"},
     OwnEndCase::BUILT_IN,
     "at its most",
     "the take reached its most, the header's limit of 9702 frames, and ended there (give "
     "--split to record on in parts)",
     1,
     9702},
    {"at the most parts",
     {"--split", "0.001", "--rate", "8000", "--channels", "1", "--bits", "8"},
     {"ZRN_HOST_TEST_MOST_PARTS=40"},
     OwnEndCase::BUILT_IN,
     "at its most",
     "the take reached its most, 40 parts of 80 frames, and ended there",
     40,
     80},
    {"a stream at its end", {"--source", "-"}, {}, OwnEndCase::STREAM, "no", "", 1, 0},
    {"a stream at its end, in parts joined",
     {"--source", "-", "--split", "0.1", "--join"},
     {},
     OwnEndCase::STREAM,
     "no",
     "",
     5,
     1600},
    {"a stream at its end, in parts not on a part's edge",
     {"--source", "-", "--split", "0.07"},
     {},
     OwnEndCase::STREAM,
     "no",
     "",
     8,
     1120},
    {"a file at its end", {"--source", "tone.wav"}, {}, OwnEndCase::FILE, "no", "", 1, 0},
    {"a stream that ends before the frames it counts",
     {"--source", "-"},
     {},
     OwnEndCase::CUT_STREAM,
     "no",
     "source '-': the stream, whose header counts 8000 frames, ended after 4000 frames; the "
     "take ends there",
     1,
     0},
};

class OwnEnd : public ZrnHost, public ::testing::WithParamInterface<OwnEndCase> {};

// A take until stopped that no stop ends ends by itself where it must: a
// stream or a file at its end, with exactly its frames; a built-in signal at
// the most a take may hold, said in one line, every part full and whole.
// Each exits 0, as a take that ran its length, but a stream that ends short
// of what its header counts, which falls short (5) as with a length.
TEST_P(OwnEnd, EndsWhereItMust) {
  const OwnEndCase& c = GetParam();
  std::vector<double> tone(k_tone_frames);
  for (int i = 0; i < k_tone_frames; i++) tone[i] = sin(i * 0.05) * 0.5;
  write_sound(at("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, tone);
  RunSetup setup;
  setup.env = c.env;
  std::string stream = read_text(at("tone.wav"));
  bool cut = c.source == OwnEndCase::CUT_STREAM;
  if (cut) stream.resize(44 + k_tone_frames);  // 4000 16-bit mono frames
  if (c.source == OwnEndCase::STREAM || cut) setup.in = Input{Input::PIPE, stream};
  Args args{"record", "--out", "e.wav", "--seconds", "0", "--speed", "max", "--quiet"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Outcome r = run(args, setup);
  // A stream short of its own count fell short, as with a length.
  ASSERT_EQ(r.exit_code, cut ? 5 : 0) << r.err;
  Report report = parse_report(r.out);
  EXPECT_EQ(report.top["stopped"], c.stopped);
  EXPECT_EQ(report.top["interrupted"], "no");
  std::vector<std::string> lines = said(r.err);
  EXPECT_EQ(lines, *c.says ? std::vector<std::string>{c.says} : std::vector<std::string>{});
  ASSERT_EQ(report.files.size(), c.files);
  uint64_t total = 0;
  for (size_t i = 0; i < report.files.size(); i++) {
    const Block& b = report.files[i];
    EXPECT_EQ(whole(b, "first_frame"), total);
    if (c.file_frames && i + 1 < report.files.size())
      EXPECT_EQ(whole(b, "frames_mixed"), c.file_frames);
    EXPECT_EQ(b.at("loss"), "none");
    total += whole(b, "frames_mixed");
  }
  if (c.source == OwnEndCase::BUILT_IN) {
    EXPECT_EQ(total, c.files * c.file_frames);
    for (size_t i : {(size_t)0, report.files.size() - 1}) {
      const Block& b = report.files[i];
      int32_t rate = (int32_t)whole(b, "frames_mixed") == 80 ? 8000 : 44100;
      uint32_t bits = rate == 8000 ? 8 : 16, channels = rate == 8000 ? 1 : 2;
      expect_report_matches_file(b, at(b.at("file")), bits, channels, rate);
      EXPECT_EQ(
          samples_off_signal(at(b.at("file")), sine(440, rate), bits, whole(b, "first_frame")), 0u);
    }
    return;
  }
  EXPECT_EQ(total, (uint64_t)(cut ? k_tone_frames / 2 : k_tone_frames));
  Sound source, copy;
  ASSERT_TRUE(read_sound(at("tone.wav"), &source));
  if (cut) source.shorts.resize(k_tone_frames / 2);
  std::vector<short> recorded;
  if (!report.joined.empty()) {
    EXPECT_EQ(report.joined[0].at("joined"), "e.wav");
    ASSERT_TRUE(read_sound(at("e.wav"), &copy));
    recorded = copy.shorts;
  } else {
    for (const Block& b : report.files) {
      expect_report_matches_file(b, at(b.at("file")), 16, 1, 16000);
      ASSERT_TRUE(read_sound(at(b.at("file")), &copy));
      recorded.insert(recorded.end(), copy.shorts.begin(), copy.shorts.end());
    }
  }
  EXPECT_TRUE(recorded == source.shorts);
}

INSTANTIATE_TEST_SUITE_P(ZrnHost, OwnEnd, ::testing::ValuesIn(k_own_ends), RowName());

// A stop signal at any moment of a short take, before its mix, during it,
// or after it while the report is written: the status and the report say
// the same. 130 with a report that says it was interrupted (or none at
// all: the signal itself ended the program), or 0 with one that says not.
TEST_F(ZrnHost, StatusAndReportAgreeWhereverAStopLands) {
  for (int delay_us = 0; delay_us < 60000; delay_us += 2000) {
    SCOPED_TRACE("SIGINT " + std::to_string(delay_us) + " us after the start");
    empty_folder(work_);
    pid_t pid = spawn({"record", "--out", "s.wav", "--seconds", "0.05", "--speed", "max"});
    ASSERT_GT(pid, 0);
    tool_run::signal_after(pid, SIGINT, std::chrono::microseconds(delay_us));
    Outcome r = finish(pid);
    Report report = parse_report(r.out);
    if (r.exit_code == 0) {
      EXPECT_EQ(report.top["interrupted"], "no") << r.out;
      EXPECT_EQ(report.top["stopped"], "no") << r.out;
    } else {
      ASSERT_EQ(r.exit_code, 128 + SIGINT) << r.err;
      if (!report.top.empty()) {
        EXPECT_EQ(report.top["interrupted"], "yes") << r.out;
        EXPECT_EQ(report.top["stopped"], "by SIGINT") << r.out;
      }
    }
  }
}

// --use-strftime puts the take's start, in local time (TZ), into --out's
// name; the numbered drivers and parts and the joined names follow it.
// Without it a '%' is a plain character.
TEST_F(ZrnHost, UseStrftimeNamesTheTakeByItsStart) {
  for (const char* tz : {"TZ=UTC0", "TZ=JST-9"}) {
    SCOPED_TRACE(tz);
    empty_folder(work_);
    RunSetup setup;
    setup.env = {tz};
    time_t before = time(nullptr);
    Outcome r = run({"record", "--use-strftime", "--out", "take-%Y%m%d-%H%M%S%z.wav", "--drivers",
                     "2", "--split", "0.05", "--seconds", "0.1", "--speed", "max", "--join"},
                    setup);
    time_t after = time(nullptr);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Report report = parse_report(r.out);
    ASSERT_EQ(report.joined.size(), 2u);
    std::string stem = report.joined[0].at("joined");
    ASSERT_EQ(stem.size(), strlen("take-20261225-012345+0900-1.wav")) << stem;
    struct tm t {};
    ASSERT_TRUE(strptime(stem.c_str(), "take-%Y%m%d-%H%M%S", &t)) << stem;
    long east = (stem[20] == '-' ? -1 : 1) *
                (atol(stem.substr(21, 2).c_str()) * 3600 + atol(stem.substr(23, 2).c_str()) * 60);
    EXPECT_EQ(east, !strcmp(tz, "TZ=UTC0") ? 0 : 9 * 3600);
    time_t named = timegm(&t) - east;
    EXPECT_LE(before, named);
    EXPECT_LE(named, after);
    std::string base = stem.substr(0, stem.size() - strlen("-1.wav"));
    EXPECT_EQ(report.joined[1].at("joined"), base + "-2.wav");
    EXPECT_EQ(report.files.at(0).at("file"), base + "-1.001.wav");
    EXPECT_EQ(names_in(work_), (std::set<std::string>{base + "-1.wav", base + "-2.wav"}));
  }
  empty_folder(work_);
  Outcome plain = run({"record", "--out", "100%Y.wav", "--seconds", "0.05", "--speed", "max"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(names_in(work_), (std::set<std::string>{"100%Y.wav"}));
  // An expanded name meets every rule a name given whole meets: an existing
  // file is refused without --force.
  Outcome again = run({"record", "--use-strftime", "--out", "100%%Y.wav", "--seconds", "0.05"});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_NE(again.err.find("output '100%Y.wav' already exists"), std::string::npos) << again.err;
}

void put_le32(std::string* bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; i++) (*bytes)[offset + i] = (char)(v >> (8 * i));
}

TEST_F(ZrnHost, InspectGoodAndDamaged) {
  std::string bytes = record_good("good.wav");
  Outcome ok = run({"inspect", "good.wav"});
  EXPECT_EQ(ok.exit_code, 0) << ok.out;
  Block fields = parse_report(ok.out).files.at(0);
  EXPECT_EQ(fields["header"], "agrees");
  EXPECT_EQ(fields["channels"], "2");
  EXPECT_EQ(fields["bits"], "16");
  EXPECT_EQ(fields["sample_rate"], "44100");
  EXPECT_EQ(whole(fields, "data_size"), bytes.size() - 44);
  EXPECT_EQ(ok.out.find("problem:"), std::string::npos);

  std::string cut = bytes;
  put_le32(&cut, 4, 36);
  put_le32(&cut, 40, 0);
  write_bytes(at("cut.wav"), cut + "x");
  Outcome bad = run({"inspect", "cut.wav"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.out.find("problem: data size 0, but the file holds " +
                         std::to_string(cut.size() - 44 + 1) + " sample bytes"),
            std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find("not whole 4-byte frames"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("header: disagrees"), std::string::npos);
  EXPECT_EQ(read_text(at("cut.wav")), cut + "x");  // inspect changes nothing

  write_bytes(at("text.wav"), "this is not a sound file at all, but long enough to read a header");
  EXPECT_EQ(run({"inspect", "text.wav"}).exit_code, 1);
  write_bytes(at("short.wav"), "RIFF");
  Outcome short_run = run({"inspect", "short.wav"});
  EXPECT_EQ(short_run.exit_code, 1);
  EXPECT_NE(short_run.out.find("shorter than the 44-byte header"), std::string::npos);
}

struct Damage {
  const char* name;
  bool half_counted;  // the header counts half the frames, as after a flush
  uint32_t trailing;  // bytes of a partial frame after the samples
  bool open_time;     // sizes 36 and 0, as written at open
};

// A capture cut short, in the ways a crash or a kill leaves it, is mended to
// exactly the file a clean close would have written.
TEST_F(ZrnHost, RepairMendsACaptureCutShort) {
  const Damage cases[] = {
      {"open-time header and a partial frame", false, 3, true},
      {"header of an earlier flush", true, 1, false},
      {"only a partial frame extra", false, 2, false},
      {"open-time header, whole frames", false, 0, true},
  };
  std::string bytes = record_good("good.wav");
  uint32_t data = (uint32_t)bytes.size() - 44;
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    std::string cut = bytes;
    uint32_t counted = d.open_time ? 0 : d.half_counted ? data / 8 * 4 : data;
    put_le32(&cut, 4, counted + 36);
    put_le32(&cut, 40, counted);
    write_bytes(at("cut.wav"), cut + std::string(d.trailing, '\x7f'));
    Outcome r = run({"repair", "cut.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("data_size: " + std::to_string(counted) + " -> " + std::to_string(data)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("cut_bytes: " + std::to_string(d.trailing)), std::string::npos);
    EXPECT_TRUE(read_text(at("cut.wav")) == bytes);
    Sound s;
    ASSERT_TRUE(read_sound(at("cut.wav"), &s));
    EXPECT_EQ((uint64_t)s.info.frames, data / 4u);
    EXPECT_EQ(run({"inspect", "cut.wav"}).exit_code, 0);
  }
}

// What repair is not for, it refuses with one line and leaves byte for byte;
// a file whose header agrees (a capture, another valid WAV) needs nothing,
// which is no failure, and is left byte for byte too.
TEST_F(ZrnHost, RepairRefusesOtherFilesChangingNothing) {
  std::string bytes = record_good("good.wav");
  std::string longer = bytes;
  put_le32(&longer, 40, (uint32_t)bytes.size());  // counts more than the file holds
  std::string wide = bytes;
  wide[34] = 24;  // 24-bit: not a layout the filter writes
  std::vector<double> tone(100, 0.5);
  write_sound(at("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, tone);
  struct Refusal {
    const char* file;
    std::string bytes;  // empty: as it is already
    const char* why;    // "": nothing to do
  } cases[] = {
      {"good.wav", "", ""},
      {"text.wav", std::string(100, 'z'), "not a 44-byte-header PCM WAV"},
      {"short.wav", "RIFF\x24", "not a 44-byte-header PCM WAV"},
      {"longer.wav", longer, "more than"},
      {"wide.wav", wide, "not a 44-byte-header PCM WAV"},
      {"float.wav", "", ""},
  };
  for (Refusal& c : cases) {
    SCOPED_TRACE(c.file);
    if (!c.bytes.empty()) write_bytes(at(c.file), c.bytes);
    std::string before = read_text(at(c.file));
    Outcome r = run({"repair", c.file});
    EXPECT_TRUE(read_text(at(c.file)) == before);
    if (!*c.why) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("repair: nothing to do\n"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
}

struct BadInput {
  Args args;
  const char* message;
  RunSetup setup = RunSetup{};  // standard input and environment; the plain run's by default
  const char* not_said = "";    // a hint the line must not give
};

// Each bad input: exit code 2, one line on standard error that says what is
// wrong, nothing on standard output, the folder as it was, someone else's
// file included, and no temporary copy of standard input left behind. Odd
// numbers are refused the same way by every option: decimal only, no spaces,
// no hex, nothing infinite, no length under one frame, a speed in its bounds.
TEST_F(ZrnHost, BadInputGetsOneLineAndExitCode2) {
  std::vector<double> tone(2000, 0.25);
  write_sound(at("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, tone);
  write_bytes(at("keep.wav"), "someone else's file");
  write_bytes(at("notsound.txt"), "plain text, not a sound");
  fs::create_directory(work_ / "adir");
  std::string too_long(300, 'n');
  // A name past any fixed line buffer: the reason after it still stands.
  std::string deep_long;
  for (int i = 0; i < 5; i++) deep_long += std::string(200, 'd') + "/";
  deep_long += "x.wav";
  std::string tone_bytes = read_text(at("tone.wav"));
  // Standard input a pipe holding `bytes`, with `env` added.
  auto piped = [](const std::string& bytes, std::vector<std::string> env = {}) {
    RunSetup s;
    s.env = env;
    s.in = tool_run::Input{tool_run::Input::PIPE, bytes};
    return s;
  };
  const BadInput cases[] = {
      {{"record", "--speed", "1e-12"},
       "--speed 1e-12: must be max, or a number from 0.001 to 10000"},
      {{"record", "--speed", "0.0009"}, "--speed 0.0009: must be max, or a number from 0.001"},
      {{"record", "--speed", "10001"}, "--speed 10001: must be max, or a number from"},
      {{"record", "--speed", "0x10"}, "--speed 0x10: must be"},
      {{"record", "--speed", " 2"}, "--speed  2: must be"},
      {{"record", "--speed", "inf"}, "--speed inf: must be"},
      {{"record", "--speed", "-nan"}, "--speed -nan: must be"},
      {{"record", "--seconds", "1e-9"}, "--seconds 1e-9: is less than one frame at 44100 Hz"},
      {{"record", "--seconds", "0.00001", "--rate", "8000"},
       "--seconds 0.00001: is less than one frame at 8000 Hz"},
      {{"record", "--split", "1e-9"}, "--split 1e-9: is less than one frame at 44100 Hz"},
      {{"record", "--seconds", "0x10"}, "--seconds 0x10: must be"},
      {{"record", "--seconds", " 2"}, "--seconds  2: must be"},
      {{"record", "--seconds", "2 "}, "--seconds 2 : must be"},
      {{"record", "--seconds", "+2"}, "--seconds +2: must be"},
      {{"record", "--seconds", "inf"}, "--seconds inf: must be"},
      {{"record", "--seconds", "1e400"}, "--seconds 1e400: must be"},
      {{"record", "--seconds", "."}, "--seconds .: must be"},
      {{"record", "--seconds", "1e"}, "--seconds 1e: must be"},
      {{"record", "--gain", "0x10"}, "--gain 0x10: must be"},
      {{"record", "--split", " 1"}, "--split  1: must be"},
      {{"record", "--source", "sine:0x100"}, "frequency must be"},
      {{"record", "--rate", " 8000"}, "--rate  8000: must be"},
      {{"record", "--rate", "0x1f40"}, "--rate 0x1f40: must be"},
      {{"record", "--source", "-", "--seconds", "1"},
       "cannot read source '-': standard input is empty",
       piped(""),
       "--seconds"},
      {{"record", "--source", "-"}, "cannot read source '-': standard input is empty", piped("")},
      {{"record", "--source", "-"},
       "TMPDIR 'no-such-folder' cannot be used: No such file or directory",
       piped(tone_bytes, {"TMPDIR=no-such-folder"})},
      {{"record", "--source", "-"},
       "TMPDIR 'keep.wav' is not a folder",
       piped(tone_bytes, {"TMPDIR=keep.wav"})},
      {{"record", "--source", "-"}, "cannot read source '-'", piped("plain text, not a sound")},
      {{"record", "--bogus", "1"}, "unknown option '--bogus'"},
      {{"record", "--bogus", "1"}, "unknown option '--bogus'"},
      {{"record", "--out", "keep.wav", "--rate", "999"}, "--rate 999: must be"},
      {{"record", "--rate", "384001"}, "--rate 384001: must be"},
      {{"record", "--rate", "44k"}, "--rate 44k: must be"},
      {{"record", "--bits", "24"}, "--bits 24: must be 8 or 16"},
      {{"record", "--channels", "3"}, "--channels 3: must be 1 or 2"},
      {{"record", "--seconds", "-1"}, "--seconds -1: must be 0 (until stopped), or above 0"},
      {{"record", "--use-strftime", "--out", "x%Q.wav"}, "'%Q' is no strftime conversion"},
      {{"record", "--use-strftime", "--out", "x%"}, "a '%' ends it"},
      {{"record", "--use-strftime", "--out", "adir/%C/"},
       "--out 'adir/%C/': with --use-strftime it gives 'adir/20/', which names a folder"},
      {{"record", "--use-strftime", "--out", "%C/x.wav"}, "folder '20' does not exist"},
      {{"record", "--seconds", "nan"}, "--seconds nan: must be"},
      {{"record", "--drivers", "9"}, "--drivers 9: must be"},
      {{"record", "--speed", "0"}, "--speed 0: must be"},
      {{"record", "--gain", "loud"}, "--gain loud: must be"},
      {{"record", "--speed", "fast"}, "--speed fast: must be max, or"},
      {{"record", "--split", "0"}, "--split 0: must be"},
      {{"record", "--split", "0.0001", "--seconds", "1000"}, "files per driver; at most 10000"},
      {{"record", "--out"}, "--out needs a value"},
      {{"record", "stray"}, "unexpected argument 'stray'"},
      {{"record", "--source", "sine:0"}, "frequency must be"},
      {{"record", "--source", "sine:30000"}, "not below half the rate"},
      {{"record", "--source", "missing.wav"}, "cannot read source 'missing.wav'"},
      {{"record", "--source", "notsound.txt"}, "cannot read source 'notsound.txt'"},
      {{"record", "--source", "-"}, "cannot read source '-'"},  // standard input is empty
      {{"record", "--source", "tone.wav", "--out", "tone.wav"}, "is the source file itself"},
      {{"record", "--out", "nofolder/x.wav"}, "folder 'nofolder' does not exist"},
      // The filter writes WAV: only a join gives a file the format its name says.
      {{"record", "--out", "x.flac"}, "output 'x.flac' names FLAC, but the filter records WAV"},
      {{"record", "--out", "x.W64", "--join"}, "output 'x.W64' names W64, but"},
      {{"record", "--out", "x.rf64", "--split", "10", "--join"}, "output 'x.rf64' names RF64"},
      {{"record", "--out", too_long}, "longer than the filter's 255 bytes"},
      {{"record", "--out", deep_long}, "x.wav' is longer than the filter's 255 bytes"},
      {{"record", "--out", "adir"}, "the filter refused to open 'adir': Could not create file"},
      {{"record", "--out", "adir/", "--split", "0.05", "--seconds", "0.1"},
       "output 'adir/' names a folder, not a file"},
      {{"record", "--out", "adir/", "--drivers", "2"}, "output 'adir/' names a folder, not a file"},
      {{"record", "--out", "adir/"}, "output 'adir/' names a folder, not a file"},
      {{"record", "--out", ".", "--split", "0.05", "--seconds", "0.1"},
       "output '.' names a folder, not a file"},
      {{"record", "--out", "adir/..", "--drivers", "2"},
       "output 'adir/..' names a folder, not a file"},
      {{"record", "--module", "nomodule.so"}, "cannot load the filter module 'nomodule.so'"},
      {{"record", "--module", "keep.wav"}, "cannot load the filter module 'keep.wav'"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"inspect"}, "inspect takes one FILE"},
      {{"inspect", "missing.wav"}, "cannot read 'missing.wav'"},
      {{"inspect", "adir"}, "cannot read 'adir'"},
      {{"repair", "a.wav", "b.wav"}, "repair takes one FILE"},
      {{"repair", "missing.wav"}, "cannot read 'missing.wav'"},
  };
  std::set<std::string> before = names_in(work_);
  for (const BadInput& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a.substr(0, 40) + " ";
    for (const std::string& e : c.setup.env) joined += "(" + e + ") ";
    SCOPED_TRACE(joined);
    Outcome r = run(c.args, c.setup);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("zrn-host: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // In the tool's voice: no library's label, no full stop.
    EXPECT_EQ(r.err.find("rror : "), std::string::npos) << r.err;
    EXPECT_NE(r.err.substr(r.err.size() >= 2 ? r.err.size() - 2 : 0), ".\n") << r.err;
    if (*c.not_said) EXPECT_EQ(r.err.find(c.not_said), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(temp_)) << "a temporary file is left in " << temp_;
    EXPECT_EQ(names_in(work_), before);
    EXPECT_EQ(read_text(at("keep.wav")), "someone else's file");
    EXPECT_TRUE(read_text(at("tone.wav")) == tone_bytes);
  }
}

// When a later driver's open fails, the files the earlier opens created are
// removed again; what was there before (here a folder) stays.
TEST_F(ZrnHost, FailedOpenRemovesTheFilesItCreated) {
  fs::create_directory(work_ / "out-2.wav");
  Outcome r = run({"record", "--drivers", "3", "--out", "out.wav", "--speed", "50"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("the filter refused to open 'out-2.wav': Could not create file"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(names_in(work_), std::set<std::string>{"out-2.wav"});
  EXPECT_TRUE(fs::is_directory(work_ / "out-2.wav"));
}

// The file's samples against the known signal from frame `first` of the mix
// on: how many differ (every one counts, so a dropped run shows).
size_t samples_off_signal(const std::string& path, const ZrnSignal& signal, uint32_t bits,
                          uint64_t first) {
  Sound s;
  if (!read_sound(path, &s)) return SIZE_MAX;
  uint32_t channels = (uint32_t)s.info.channels;
  std::vector<int32_t> want(s.shorts.size());
  zrn_signal_source((void*)&signal, 0, first * channels, want.data(), (uint32_t)want.size(),
                    channels);
  size_t wrong = 0;
  for (size_t i = 0; i < want.size(); i++) {
    int got = bits == 16 ? s.shorts[i] : s.shorts[i] >> 8;
    wrong += got != (bits == 16 ? ref_sample16(want[i]) : ref_sample8(want[i]) - 128);
  }
  return wrong;
}

ZrnSignal sine(double hz, int32_t rate) {
  ZrnSignal s{};
  s.kind = ZRN_SIGNAL_SINE;
  s.hz = hz;
  s.gain = 1.0;
  s.rate = rate;
  return s;
}

struct ClobberCase {
  const char* name;
  Args args;
  const char* kept;     // a file that was there before and must be left as it was
  const char* message;  // in the one line on standard error
};

// Nothing the user had is lost: an output that exists is refused before any
// file opens, numbered and part names included, unless --force; the program,
// the filter module, the host library and the source are refused even with
// --force (the module named as --out used to be truncated while mapped, and
// the tool died of SIGBUS). Each time: exit 2, one line, and every file in
// the folder as it was.
TEST_F(ZrnHost, ExistingFilesSurviveEveryRefusal) {
  fs::path bin = fs::path(ZRN_HOST_PATH).parent_path();
  std::string module = (bin / "capture_filter.so").string();
  std::string host = (bin / "libzrn32.so").string();
  fs::create_symlink(module, work_ / "module-link.wav");
  std::vector<double> tone(2000, 0.25);
  write_sound(at("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, tone);
  for (const char* name : {"take.wav", "take-2.wav", "take.002.wav", "split-1.003.wav"})
    write_bytes(at(name), std::string("someone's ") + name);
  const ClobberCase cases[] = {
      {"plain", {"--out", "take.wav"}, "take.wav", "output 'take.wav' already exists"},
      {"numbered", {"--out", "take.wav", "--drivers", "3"}, "take-2.wav", "'take-2.wav' already"},
      {"part", {"--out", "take.wav", "--split", "0.1"}, "take.002.wav", "'take.002.wav' already"},
      {"numbered part",
       {"--out", "split.wav", "--drivers", "2", "--split", "0.1"},
       "split-1.003.wav",
       "'split-1.003.wav' already"},
      {"module", {"--out", module, "--force"}, nullptr, "is the filter module itself"},
      {"module by a link", {"--out", "module-link.wav", "--force"}, nullptr, "filter module"},
      {"program", {"--out", ZRN_HOST_PATH, "--force"}, nullptr, "is this program itself"},
      {"host library", {"--out", host, "--force"}, nullptr, "is the host library itself"},
      {"source",
       {"--source", "tone.wav", "--out", "tone.wav", "--force"},
       "tone.wav",
       "is the source file itself"},
  };
  std::string module_bytes = read_text(module), host_bytes = read_text(host);
  std::string program_bytes = read_text(ZRN_HOST_PATH);
  std::map<std::string, std::string> before;
  for (const std::string& name : names_in(work_)) before[name] = read_text(at(name));
  for (const ClobberCase& c : cases) {
    SCOPED_TRACE(c.name);
    Args args{"record", "--seconds", "0.3", "--speed", "max"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.kept) EXPECT_NE(r.err.find(c.kept), std::string::npos) << r.err;
    std::map<std::string, std::string> after;
    for (const std::string& name : names_in(work_)) after[name] = read_text(at(name));
    EXPECT_TRUE(after == before);
  }
  EXPECT_TRUE(read_text(module) == module_bytes);
  EXPECT_TRUE(read_text(host) == host_bytes);
  EXPECT_TRUE(read_text(ZRN_HOST_PATH) == program_bytes);
}

// With --force an output that exists is recorded over, but not when a later
// name is bound to fail: then nothing opens, and the file keeps its bytes.
TEST_F(ZrnHost, ForcedRunRecordsOverAFileOnlyWhenEveryOpenCanSucceed) {
  write_bytes(at("take-1.wav"), "someone's take");
  fs::create_directory(work_ / "take-2.wav");
  Outcome r = run({"record", "--out", "take.wav", "--drivers", "3", "--force", "--speed", "max"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("cannot record over 'take-1.wav': 'take-2.wav': a folder of that name is "
                       "in the way; nothing was opened"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(names_in(work_), (std::set<std::string>{"take-1.wav", "take-2.wav"}));
  EXPECT_EQ(read_text(at("take-1.wav")), "someone's take");

  Outcome forced = run({"record", "--out", "take-1.wav", "--force", "--seconds", "0.2"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  expect_report_matches_file(parse_report(forced.out).files.at(0), at("take-1.wav"), 16, 2, 44100);
}

// A file another recording is writing is refused with the reason, even with
// --force, and the other recording goes on to a complete file.
TEST_F(ZrnHost, FileInUseByAnotherRecordingIsRefusedWithTheReason) {
  pid_t first = spawn_recording({"record", "--out", "busy.wav", "--seconds", "600"});
  ASSERT_GT(first, 0);
  fs::path base = base_;
  base_ = base / "second";  // the second run's output and errors go apart
  fs::create_directories(base_);
  Outcome second = run({"record", "--out", "busy.wav", "--force", "--seconds", "1"});
  base_ = base;
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_NE(second.err.find("cannot record over 'busy.wav': it is in use by another recording"),
            std::string::npos)
      << second.err;
  kill(first, SIGINT);
  Outcome r = finish(first);
  EXPECT_EQ(r.exit_code, 130) << r.err;
  expect_report_matches_file(parse_report(r.out).files.at(0), at("busy.wav"), 16, 2, 44100);
}

struct LossCase {
  const char* name;
  Args args;
  RunSetup setup;
  const char* loss;     // the report's "loss:" value
  const char* message;  // on standard error, after "zrn-host: FILE: "
  // Done to the running recording once it has started; null: nothing.
  void (*during)(pid_t pid, const fs::path& work) = nullptr;
  const char* out = "lost.wav";  // in a folder made first where it names one
  bool file_kept = true;         // false: the cause took the file itself
};

void remove_output_folder(pid_t, const fs::path& work) { fs::remove_all(work / "sub"); }

const LossCase k_losses[] = {
    // The writer held until the close: the ring overflows at any speed
    // the machine mixes at, not only when it fills within 300 ms.
    {"ring overflow at x1000",
     {"--seconds", "12", "--speed", "1000"},
     {{"ZRN_HOST_TEST_HOLD_WRITERS=1"}},
     "ring overflow",
     "frames dropped: the ring overflowed"},
    {"file size limit at x50",
     {"--seconds", "2", "--speed", "50"},
     {{}, 100000},
     "write failed",
     "the file stopped growing at 24989 frames (a write failed: the file size limit of 100000 "
     "bytes is reached)"},
    {"file size limit at max speed",
     {"--seconds", "30", "--speed", "max"},
     {{}, 100000},
     "write failed",
     "bytes is reached); the mix was ended"},
    {"the output folder removed",
     {"--seconds", "8", "--speed", "4"},
     {},
     "folder removed",
     "frames lost: its folder 'sub' was removed during the recording",
     remove_output_folder,
     "sub/lost.wav",
     false},
};

class EachLoss : public ZrnHost, public ::testing::WithParamInterface<LossCase> {};

// Every loss is said: one line per file and cause on standard error, the
// cause in the report, and exit 3. The file itself stays a valid WAV holding
// exactly the frames the report says.
TEST_P(EachLoss, IsNamedWithExitStatus3) {
  const LossCase& c = GetParam();
  fs::create_directories(fs::path(at(c.out)).parent_path());
  Args args = record_afresh(c.out, c.args);
  pid_t pid = c.during ? spawn_recording(args, c.setup) : spawn(args, c.setup);
  ASSERT_GT(pid, 0);
  if (c.during) c.during(pid, work_);
  Outcome r = finish(pid);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  Report report = parse_report(r.out);
  ASSERT_EQ(report.files.size(), 1u) << r.out;
  const Block& b = report.files[0];
  EXPECT_EQ(b.at("loss"), c.loss);
  EXPECT_GT(whole(b, "frames_dropped"), 0u);
  if (c.file_kept) expect_report_matches_file(b, at(c.out), 16, 2, 44100);
  std::string line = std::string("zrn-host: ") + c.out + ": " + b.at("frames_dropped") + " frames ";
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // Each cause once: one line for the file.
  size_t lines = 0;
  for (size_t at = 0;
       (at = r.err.find(std::string("zrn-host: ") + c.out + ": ", at)) != std::string::npos; at++)
    lines++;
  EXPECT_EQ(lines, std::count(c.loss, c.loss + strlen(c.loss), ',') + 1u) << r.err;
  // The progress lines say it while it happens where the mix outlasts the
  // first look (50 ms): the overflow shows before the writer's first flush
  // at 300 ms, the stalled file after 2 s of waiting.
  if (c.loss == std::string("ring overflow") || (c.setup.file_limit && c.args.back() == "max"))
    EXPECT_NE(r.err.find("progress: frames are being lost at"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(ZrnHost, EachLoss, ::testing::ValuesIn(k_losses), RowName());

// A disk that takes no data (the writers held until the close) at --speed
// max: the gate ends the mix once no file grew for 3 s, and the close then
// lands every frame mixed. Nothing was lost and no write failed: the report
// says the take was ended short of its length, by how much, and exits 3 as
// for any take that did not record what was asked.
TEST_F(ZrnHost, StalledDiskAtMaxSpeedEndsTheMixAndLosesNothing) {
  RunSetup held;
  held.env = {"ZRN_HOST_TEST_HOLD_WRITERS=1"};
  Outcome r = run(record_afresh("stall.wav", {"--seconds", "10", "--speed", "max"}), held);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  Report report = parse_report(r.out);
  EXPECT_EQ(report.top["stopped"], "by a stall") << r.out;
  ASSERT_EQ(report.files.size(), 1u) << r.out;
  const Block& b = report.files[0];
  EXPECT_EQ(b.at("loss"), "disk stalled");
  EXPECT_EQ(b.at("frames_dropped"), "0");
  expect_report_matches_file(b, at("stall.wav"), 16, 2, 44100);
  uint64_t mixed = whole(b, "frames_mixed");
  ASSERT_LT(mixed, 441000u) << r.out;
  EXPECT_NE(r.err.find("zrn-host: stall.wav: the mix was ended with " + std::to_string(mixed) +
                       " frames in the file, every one recorded: the disk took no data for 3 "
                       "s; the take is " +
                       std::to_string(441000 - mixed) + " frames short of its length, not mixed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("write failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("progress: frames are being lost"), std::string::npos) << r.err;
}

// A full disk, on a small tmpfs, and a read-only one (only where the suite
// may mount them: a read-only folder is the one a root user cannot write).
TEST_F(ZrnHost, FullDiskIsNamedWithExitStatus3) {
  fs::path disk = work_ / "disk", read_only = work_ / "ro";
  fs::create_directory(disk);
  fs::create_directory(read_only);
  if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  bool ro_mounted = mount("tmpfs", read_only.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  Outcome r = run({"record", "--out", "disk/full.wav", "--seconds", "3", "--speed", "50"});
  Outcome second = run({"record", "--out", "disk/more.wav", "--seconds", "1", "--speed", "50"});
  Outcome third = run({"record", "--out", "ro/x.wav", "--seconds", "1", "--speed", "50"});
  std::string full_bytes = read_text(disk / "full.wav");
  umount(disk.c_str());
  if (ro_mounted) umount(read_only.c_str());
  if (ro_mounted) {
    EXPECT_EQ(third.exit_code, 2) << third.err;
    EXPECT_NE(third.err.find("the filter refused to open 'ro/x.wav': Could not create file: "
                             "folder 'ro' is not writable (Read-only file system)"),
              std::string::npos)
        << third.err;
  }
  EXPECT_EQ(r.exit_code, 3) << r.err;
  Report report = parse_report(r.out);
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].at("loss"), "write failed");
  EXPECT_NE(r.err.find("(a write failed: no space left on the disk)"), std::string::npos) << r.err;
  EXPECT_GT(full_bytes.size(), 44u);
  // With the disk full the next open is refused, and says why.
  EXPECT_EQ(second.exit_code, 2) << second.err;
  EXPECT_NE(second.err.find("no space left on the disk"), std::string::npos) << second.err;
}

struct SpeedMaxCase {
  const char* name;
  uint32_t bits;
  uint32_t channels;
  const char* seconds;  // about 1.5 MiB of samples per file: more than the ring holds
  uint32_t drivers;
};

const SpeedMaxCase k_speed_max[] = {
    {"u8 mono", 8, 1, "32", 1},    {"u8 stereo", 8, 2, "16", 1},  {"s16 mono", 16, 1, "16", 1},
    {"s16 stereo", 16, 2, "8", 1}, {"u8 mono x8", 8, 1, "32", 8}, {"s16 stereo x8", 16, 2, "8", 8},
};

class SpeedMax : public ZrnHost, public ::testing::WithParamInterface<SpeedMaxCase> {};

// --speed max renders as fast as the writers drain, and drops nothing: every
// file holds every frame of the signal, in all four formats, with one driver
// and with eight.
TEST_P(SpeedMax, DropsNothing) {
  const SpeedMaxCase& c = GetParam();
  Outcome r =
      run({"record", "--out", "max.wav", "--speed", "max", "--seconds", c.seconds, "--rate",
           "48000", "--bits", std::to_string(c.bits), "--channels", std::to_string(c.channels),
           "--drivers", std::to_string(c.drivers), "--source", "sine:1000"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Report report = parse_report(r.out);
  ASSERT_EQ(report.files.size(), c.drivers);
  uint64_t frames = (uint64_t)(atof(c.seconds) * 48000);
  EXPECT_GT(frames * c.bits / 8 * c.channels, 0x100000u);
  for (const Block& b : report.files) {
    EXPECT_EQ(whole(b, "frames_mixed"), frames);
    EXPECT_EQ(whole(b, "frames_dropped"), 0u);
    EXPECT_EQ(b.at("loss"), "none");
    expect_report_matches_file(b, at(b.at("file")), c.bits, c.channels, 48000);
    EXPECT_EQ(samples_off_signal(at(b.at("file")), sine(1000, 48000), c.bits, 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(ZrnHost, SpeedMax, ::testing::ValuesIn(k_speed_max), RowName());

// At --speed max the gate looks at the file the recording holds, not at its
// name: a file renamed mid-take goes on growing as the mix goes on (by its old
// name it would look as if it had stopped, and the gate would end the mix once
// the ring's worth had landed), and it ends a complete recording of every
// frame mixed. A day long, so that the rename falls mid-take; stopped once
// the file has shown it.
TEST_F(ZrnHost, SpeedMaxFollowsAFileRenamedMidTake) {
  pid_t pid = spawn_recording({"record", "--out", "moving.wav", "--seconds", "86400", "--speed",
                               "max", "--rate", "8000", "--bits", "8", "--channels", "1"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(tool_run::wait_for_frames(at("moving.wav"), 1, 1));
  fs::rename(at("moving.wav"), at("moved.wav"));
  uintmax_t renamed_at = fs::file_size(at("moved.wav"));
  // Four times what the ring holds: only a mix that went on writes it.
  EXPECT_TRUE(tool_run::wait_for_size(at("moved.wav"), renamed_at + 4 * 0x100000u + 1,
                                      "moved.wav growing by 4 MiB after the rename"));
  kill(pid, SIGINT);
  Outcome r = finish(pid);
  EXPECT_EQ(parse_report(r.out).top["interrupted"], "yes") << r.out;
  Sound s;
  ASSERT_TRUE(read_sound(at("moved.wav"), &s));
  EXPECT_EQ((uintmax_t)s.info.frames + 44, fs::file_size(at("moved.wav")));
  EXPECT_GT((uintmax_t)s.info.frames, renamed_at + 4 * 0x100000u - 44);
  EXPECT_EQ(samples_off_signal(at("moved.wav"), sine(440, 8000), 8, 0), 0u);
}

struct SplitCase {
  const char* name;
  Args args;
  RunSetup setup;
  int32_t rate;
  uint32_t bits;
  uint32_t channels;
  uint32_t drivers;
  std::vector<uint64_t> part_frames;  // each driver's parts, in order
};

// A recording in parts: the parts are closed and reopened between passes on
// the same driver, so that joined in name order they hold exactly the frames
// mixed, sample for sample. At --split, and at the header's limit (here a
// test-only lower one, so that the suite never writes 4 GiB).
TEST_F(ZrnHost, SplitPartsJoinToExactlyTheFramesMixed) {
  const SplitCase cases[] = {
      {"--split 0.3 of 1 s, two drivers",
       {"--split", "0.3", "--seconds", "1", "--drivers", "2"},
       {},
       8000,
       16,
       1,
       2,
       {2400, 2400, 2400, 800}},
      {"header limit of 3000 bytes",
       {"--seconds", "1"},
       {{"ZRN_HOST_TEST_HEADER_LIMIT=3000"}},
       8000,
       8,
       1,
       1,
       {2960, 2960, 2080}},
      {"--split of a prime 1009 frames: parts of whole passes, at x20",
       {"--split", "0.02288", "--seconds", "0.07", "--speed", "20"},
       {},
       44100,
       16,
       2,
       1,
       {1323, 1323, 441}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    tool_run::empty_folder(work_);
    Args args{"record",
              "--out",
              "take.wav",
              "--speed",
              "max",
              "--rate",
              std::to_string(c.rate),
              "--bits",
              std::to_string(c.bits),
              "--channels",
              std::to_string(c.channels),
              "--source",
              "sine:1000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args, c.setup);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Report report = parse_report(r.out);
    size_t parts = c.part_frames.size();
    ASSERT_EQ(report.files.size(), c.drivers * parts);
    EXPECT_EQ(whole(report.top, "files"), c.drivers * parts);
    std::set<std::string> names;
    for (uint32_t d = 0; d < c.drivers; d++) {
      uint64_t first = 0;
      for (size_t p = 0; p < parts; p++) {
        const Block& b = report.files[d * parts + p];
        std::string name = "take" + (c.drivers > 1 ? "-" + std::to_string(d + 1) : "") + ".00" +
                           std::to_string(p + 1) + ".wav";
        EXPECT_EQ(b.at("file"), name);
        EXPECT_EQ(whole(b, "driver"), d + 1);
        EXPECT_EQ(whole(b, "part"), p + 1);
        EXPECT_EQ(whole(b, "frames_mixed"), c.part_frames[p]) << name;
        expect_report_matches_file(b, at(name), c.bits, c.channels, c.rate);
        EXPECT_EQ(samples_off_signal(at(name), sine(1000, c.rate), c.bits, first), 0u) << name;
        first += c.part_frames[p];
        names.insert(name);
      }
    }
    EXPECT_EQ(names_in(work_), names);
  }
}

struct LengthCase {
  const char* name;
  Args args;
  int32_t rate;
  uint64_t frames;
};

// A recording of S seconds holds exactly round(S x rate) frames, whether a
// pass size near 10 ms divides the length or the last pass's tail is cut
// after the close; the start line and the report say that count, and the
// samples are the signal's first frames.
TEST_F(ZrnHost, RequestedLengthsAreExact) {
  const LengthCase cases[] = {
      {"1 ms at 44100 Hz", {"--seconds", "0.001"}, 44100, 44},
      {"1 s at 1000 Hz", {"--seconds", "1", "--rate", "1000", "--source", "sine:100"}, 1000, 1000},
      {"a prime count",
       {"--seconds", "1.009", "--rate", "1000", "--source", "sine:100"},
       1000,
       1009},
      {"rounded to the nearest frame", {"--seconds", "0.0123"}, 44100, 542},
      {"at x3", {"--seconds", "0.2503", "--speed", "3"}, 44100, 11038},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = run(record_afresh("len.wav", {"--speed", "max"}, c.args));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("(" + std::to_string(c.frames) + " frames)"), std::string::npos) << r.err;
    Report report = parse_report(r.out);
    ASSERT_EQ(report.files.size(), 1u);
    const Block& b = report.files[0];
    EXPECT_EQ(whole(report.top, "frames_asked"), c.frames);
    EXPECT_EQ(whole(b, "frames_mixed"), c.frames);
    EXPECT_EQ(whole(b, "frames_recorded"), c.frames);
    expect_report_matches_file(b, at("len.wav"), 16, 2, c.rate);
    double hz = c.rate == 1000 ? 100 : 440;
    EXPECT_EQ(samples_off_signal(at("len.wav"), sine(hz, c.rate), 16, 0), 0u);
  }
}

// A file source is recorded exactly: its own frames, no silence after them.
TEST_F(ZrnHost, FileSourceGivesExactlyItsOwnFrames) {
  for (int frames : {4999, 64, 1}) {
    SCOPED_TRACE(frames);
    std::vector<double> in(frames);
    for (int i = 0; i < frames; i++) in[i] = ((i * 37) % 200 - 100) / 128.0;
    write_sound(at("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, in);
    fs::remove(at("copy.wav"));
    Outcome r = run({"record", "--source", "src.wav", "--out", "copy.wav", "--speed", "max"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Sound source, copy;
    ASSERT_TRUE(read_sound(at("src.wav"), &source));
    ASSERT_TRUE(read_sound(at("copy.wav"), &copy));
    EXPECT_EQ(copy.info.frames, frames);
    EXPECT_TRUE(copy.shorts == source.shorts);
  }
}

// The rest of a recorder's manners: help on every command, the module's own
// name and version, a report that cannot be written, and noise whose
// channels are independent and whose seed is kept.
TEST_F(ZrnHost, HelpVersionAndReportThatCannotBeWritten) {
  for (const char* command : {"record", "inspect", "repair", "join", "--version"}) {
    SCOPED_TRACE(command);
    Outcome r = run({command, "--help"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("zrn-host ") + command), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit status"), std::string::npos);
  }
  Outcome version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  Block v = parse_report(version.out).top;
  EXPECT_EQ(v["name"], "Capture Filter");
  EXPECT_EQ(v["version"], "1.0 (0x100)");
  // The tool's own release, and the commit it was built from as one plain
  // word (12 hex digits from a git checkout, "unknown" outside one).
  EXPECT_EQ(v["tool_version"], "1.0");
  const std::string& commit = v["tool_commit"];
  EXPECT_FALSE(commit.empty());
  EXPECT_EQ(commit.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZ.+-"),
            std::string::npos)
      << commit;

  // To a full disk, and to a closed standard output; the recording itself is
  // complete either way, and the report never lands in it.
  for (RunSetup setup :
       {RunSetup{{}, 0, RunSetup::TO_FULL_DISK}, RunSetup{{}, 0, RunSetup::CLOSED}}) {
    fs::remove(at("r.wav"));
    Outcome r = run({"record", "--out", "r.wav", "--seconds", "0.2", "--speed", "max"}, setup);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("zrn-host: cannot write the report to standard output"), std::string::npos)
        << r.err;
    Sound s;
    ASSERT_TRUE(read_sound(at("r.wav"), &s));
    EXPECT_EQ(s.info.frames, 8820);
    EXPECT_EQ(fs::file_size(at("r.wav")), 44u + 8820 * 4);
  }
  EXPECT_EQ(run({"--version"}, RunSetup{{}, 0, RunSetup::TO_FULL_DISK}).exit_code, 4);
}

TEST_F(ZrnHost, NoiseChannelsAreIndependentAndSeeded) {
  auto noise = [&](const char* source, const char* out) {
    Outcome r = run({"record", "--out", out, "--seconds", "0.5", "--speed", "max", "--source",
                     source, "--gain", "-6"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Sound s;
    EXPECT_TRUE(read_sound(at(out), &s));
    return s.shorts;
  };
  std::vector<short> a = noise("noise:7", "a.wav"), b = noise("noise:7", "b.wav");
  std::vector<short> other = noise("noise:8", "c.wav"), plain = noise("noise", "d.wav");
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == other);
  EXPECT_FALSE(a == plain);
  double left = 0, right = 0, cross = 0;
  for (size_t i = 0; i + 1 < a.size(); i += 2) {
    left += (double)a[i] * a[i];
    right += (double)a[i + 1] * a[i + 1];
    cross += (double)a[i] * a[i + 1];
  }
  EXPECT_LT(fabs(cross) / sqrt(left * right), 0.05);  // 22050 frames: about 0.007 apart
  Outcome bad = run({"record", "--source", "noise:x"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("seed must be a whole number"), std::string::npos);
}

struct TerminalCase {
  int columns;
  Args args;
  int exit_code;
  bool lost;           // the bar must show frames lost
  const char* fields;  // what the last drawn line shows beyond the time and losses
  std::vector<std::string> env = {};
};

// What a drawn line shows of the fields that may be dropped, in the order
// they go when the line is too long.
static std::string fields_shown(const std::string& line) {
  std::string shown;
  for (const char* field : {"L[", "[#", "peak ", "clip ", "disk "})
    if (line.find(field) != std::string::npos)
      shown += std::string(shown.empty() ? "" : ",") + field;
  return shown;
}

// On a terminal the progress line is redrawn in place and never wider than
// the terminal less one column, however narrow: the meters go first, then
// the bar, the disk left, the clipped counts and the peaks; the time and the
// frames lost stay.
TEST_F(ZrnHost, ProgressLineFitsTheTerminalAndShowsLosses) {
  const TerminalCase cases[] = {
      {120, {"--seconds", "1", "--speed", "4"}, 0, false, "L[,[#,peak ,clip ,disk "},
      {80, {"--seconds", "1", "--speed", "4"}, 0, false, "[#,peak ,clip ,disk "},
      {40, {"--seconds", "1", "--speed", "4"}, 0, false, "peak "},
      // The writer held until the close, so that the ring overflows however
      // slowly the machine mixes.
      {30, {"--seconds", "12", "--speed", "1000"}, 3, true, "", {"ZRN_HOST_TEST_HOLD_WRITERS=1"}},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.columns);
    Outcome r = run_on_terminal(record_afresh("t.wav", c.args), c.columns, c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    // The terminal turns each \n into \r\n; a bare \r starts a redraw.
    std::string text = r.out;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
    size_t draws = 0;
    bool lost_shown = false;
    std::string last;
    for (const std::string& line : tool_run::lines_of(text)) {
      if (line.find('\r') == std::string::npos) continue;
      for (const std::string& piece : tool_run::lines_of(line, '\r')) {
        if (piece.empty()) continue;
        draws++;
        EXPECT_LE(piece.size(), (size_t)c.columns - 1) << piece;
        lost_shown |= piece.find("LOST") != std::string::npos;
        last = piece;
      }
    }
    EXPECT_GT(draws, 0u) << r.out;
    EXPECT_EQ(lost_shown, c.lost) << r.out;
    // The last draw is the mix's end: its time is the whole length.
    std::string whole = c.args[1] == "1" ? "00:01.0/00:01.0 " : "00:12.0/00:12.0 ";
    EXPECT_NE(last.find(whole), std::string::npos) << last;
    EXPECT_EQ(fields_shown(last), c.fields) << last;
    if (c.columns >= 40) EXPECT_NE(last.find("lost 0 "), std::string::npos) << last;
  }
}

}  // namespace
