// `zrn-host join` and `record --join` end to end: one table of joins by the
// command (its report as text and as JSON read back, its refusals and exit
// statuses), one of recordings joined at their end with one and three
// drivers at --speed max, each joined file checked against the same take
// recorded unsplit, with libsndfile and sox; and the start times the record
// report gives each file. Native only: it spawns the program.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "json_lines.h"
#include "sound_io.h"
#include "tool_run.h"

namespace {

using namespace tool_run;
using nlohmann::json;

// The parts' frames one after the other.
std::vector<int> concatenated(const std::vector<std::string>& parts) {
  std::vector<int> all;
  for (const std::string& p : parts) {
    Frames one;
    EXPECT_TRUE(read_frames(p, &one)) << p;
    all.insert(all.end(), one.values.begin(), one.values.end());
  }
  return all;
}

// The frames sox counts in the file; -1 when it cannot read it.
long long sox_frames(const std::string& path) {
  FILE* p = popen(("sox --i -s '" + path + "' 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  long long n = -1;
  if (fscanf(p, "%lld", &n) != 1) n = -1;
  return pclose(p) == 0 ? n : -1;
}

// A UTC time to the millisecond as the report gives it, in ms since 1970;
// -1 when the text is not one.
long long parse_utc(const std::string& text) {
  static const std::regex utc(
      "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3})Z");
  std::smatch m;
  if (!std::regex_match(text, m, utc)) return -1;
  struct tm t {};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  return (long long)timegm(&t) * 1000 + std::stoi(m[7]);
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class JoinCommand : public ToolTest {
 protected:
  // Records at full speed; the run must succeed.
  void record(const Args& extra, const RunSetup& setup = RunSetup{}) {
    Args a = {"record", "--speed", "max", "--quiet"};
    a.insert(a.end(), extra.begin(), extra.end());
    Outcome r = run(a, setup);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
};

enum Before {
  NOTHING,
  OUTPUT_EXISTS,  // other bytes at j.wav
  OUTPUT_FOLDER,  // an empty folder at j.wav
  STALE_TEMP,     // the temporary file a killed join left, and one of a join still running
};

// The id of a process that has ended.
pid_t gone_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

struct JoinCase {
  const char* name;
  Args args;                     // after "join"
  std::vector<std::string> env;  // ZRN_HOST_TEST_JOIN_LIMIT, ZRN_HOST_TEST_DISK_FREE
  Before before;                 // what is there first
  int exit_code;
  std::string out;                 // the output, when joined
  const char* format;              // its format line, when joined
  std::vector<std::string> parts;  // the parts it holds, in order, when joined
  std::string whole;               // a file its frames equal, or ""
  std::string error;               // the line said on standard error (a joined row's warning)
};

// The join command over one table: each row's exit status, report and
// error, the output's frames against the parts' (and the unsplit take's)
// with libsndfile and its length with sox, the take's start in its bext
// chunk (the first part's) with sndfile-info, a refusal or failure leaving
// the folder as it was; then each row again with --json, read back against
// the text.
TEST_F(JoinCommand, JoinsRefusesAndReportsAsTextAndJson) {
  // 10 s in 1 s parts, and the same take whole.
  record({"--out", "p.wav", "--seconds", "10", "--split", "1", "--source", "noise:3"});
  record({"--out", "whole.wav", "--seconds", "10", "--source", "noise:3"});
  record({"--out", "r22.wav", "--seconds", "1", "--rate", "22050"});
  // A take joined at its end: its bext chunk gives its start.
  record({"--out", "b.wav", "--seconds", "2", "--split", "1", "--join", "--source", "noise:4"});
  std::vector<std::string> p = part_names("p", 10);
  fs::copy_file(at(p[1]), at("q.002.wav"));  // a part as another take would name it
  const std::string before = "not a sound file, and it stays";
  const std::string stale = ".j.wav.join-" + std::to_string(gone_pid()) + "-abcdef.tmp";
  const std::string running = ".j.wav.join-" + std::to_string(getpid()) + "-ghijkl.tmp";
  const std::string stale_bytes = "8 bytes.";
  const std::vector<JoinCase> cases = {
      {"ten 1 s parts equal the unsplit take",
       {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], "--out", "j.wav"},
       {},
       NOTHING,
       0,
       "j.wav",
       "wav",
       p,
       "whole.wav",
       ""},
      {"two parts",
       {p[0], p[1], "--out", "j.wav"},
       {},
       NOTHING,
       0,
       "j.wav",
       "wav",
       {p[0], p[1]},
       "",
       ""},
      {"past the test's WAV limit: RF64",
       {p[0], p[1], "--out", "j.wav"},
       {"ZRN_HOST_TEST_JOIN_LIMIT=100000"},
       NOTHING,
       0,
       "j.wav",
       "rf64",
       {p[0], p[1]},
       "",
       ""},
      {"FLAC asked for",
       {"--format", "flac", p[0], "--out=j.bin"},
       {},
       NOTHING,
       0,
       "j.bin",
       "flac",
       {p[0]},
       "",
       ""},
      {"a part of another rate",
       {p[0], "r22.wav", "--out", "j.wav"},
       {},
       NOTHING,
       1,
       "",
       "",
       {},
       "",
       "join: part 2 'r22.wav' is 22050 Hz, part 1 'p.001.wav' is 44100 Hz: the parts must "
       "share rate, channels and sample size"},
      {"an output that exists",
       {p[0], "--out", "j.wav"},
       {},
       OUTPUT_EXISTS,
       1,
       "",
       "",
       {},
       "",
       "join: output 'j.wav' already exists; give --force to overwrite it"},
      {"an output that exists, --force",
       {p[0], p[1], "--out", "j.wav", "--force"},
       {},
       OUTPUT_EXISTS,
       0,
       "j.wav",
       "wav",
       {p[0], p[1]},
       "",
       ""},
      {"no output", {p[0]}, {}, NOTHING, 2, "", "", {}, "", "join needs --out FILE"},
      {"an unknown format",
       {p[0], "--out", "j.wav", "--format", "mp3"},
       {},
       NOTHING,
       2,
       "",
       "",
       {},
       "",
       "--format mp3: must be wav, rf64, w64 or flac"},
      {"standard input as a part",
       {"-", "--out", "j.wav"},
       {},
       NOTHING,
       2,
       "",
       "",
       {},
       "",
       "join reads no part from standard input"},
      {"a missing part",
       {p[0], "missing.wav", "--out", "j.wav"},
       {},
       NOTHING,
       1,
       "",
       "",
       {},
       "",
       ""},
      {"parts out of their numbered order are joined as given, and said",
       {p[1], p[0], "--out", "j.wav"},
       {},
       NOTHING,
       0,
       "j.wav",
       "wav",
       {p[1], p[0]},
       "",
       "join: part 2 '" + p[0] + "' comes after '" + p[1] +
           "', out of their numbered order; they are joined as given"},
      {"parts with numbered parts between them not given are joined as given, and said",
       {p[0], p[1], p[4], "--out", "j.wav"},
       {},
       NOTHING,
       0,
       "j.wav",
       "wav",
       {p[0], p[1], p[4]},
       "",
       "join: part 3 '" + p[4] + "' comes after '" + p[1] +
           "' with 2 numbered parts between them not given; they are joined as given"},
      {"a part of another take is joined, and said",
       {p[0], "q.002.wav", "--out", "j.wav"},
       {},
       NOTHING,
       0,
       "j.wav",
       "wav",
       {p[0], "q.002.wav"},
       "",
       "join: part 2 'q.002.wav' is of another take than part 1 '" + p[0] + "'"},
      {"the same part twice: refused, and not called out of order",
       {p[0], p[0], "--out", "j.wav"},
       {},
       NOTHING,
       1,
       "",
       "",
       {},
       "",
       "join: part 2 '" + p[0] + "' is the same file as part 1 '" + p[0] + "'"},
      {"parts out of their numbered order that are refused: only why is said",
       {p[1], p[0], "p.012.wav", "--out", "j.wav"},
       {},
       NOTHING,
       1,
       "",
       "",
       {},
       "",
       "join: part 3 'p.012.wav' cannot be opened: No such file or directory"},
      {"the same file twice, by another path",
       {"whole.wav", "./whole.wav", "--out", "j.wav"},
       {},
       NOTHING,
       1,
       "",
       "",
       {},
       "",
       "join: part 2 './whole.wav' is the same file as part 1 'whole.wav'"},
      {"an output that is a folder",
       {p[0], "--out", "j.wav"},
       {},
       OUTPUT_FOLDER,
       2,
       "",
       "",
       {},
       "",
       "join: output 'j.wav' is a folder; give the joined file's name"},
      {"an extension that disagrees with --format (any case)",
       {p[0], "--out", "j.WAV", "--format", "flac"},
       {},
       NOTHING,
       2,
       "",
       "",
       {},
       "",
       "join: output 'j.WAV' is named as wav but flac was asked for: give a name ending in "
       ".flac, or no format"},
      {"RF64 asked for into a .wav name",
       {p[0], p[1], "--out", "j.wav", "--format", "rf64"},
       {},
       NOTHING,
       0,
       "j.wav",
       "rf64",
       {p[0], p[1]},
       "",
       ""},
      {"a name of no format, without --format",
       {p[0], "--out", "j.bin"},
       {},
       NOTHING,
       2,
       "",
       "",
       {},
       "",
       "join: cannot tell the format of 'j.bin' from its name: give a name ending in .wav, "
       ".rf64, .w64 or .flac, or a format"},
      {"more than its folder has free: refused before it writes",
       {p[0], p[1], "--out", "j.wav"},
       {"ZRN_HOST_TEST_DISK_FREE=1000"},
       NOTHING,
       2,
       "",
       "",
       {},
       "",
       "join: 'j.wav' needs at least 352800 bytes, and its folder '.' has 1000 free; nothing "
       "was written"},
      {"an open the system fails (the copy's of part 1): a failed step",
       {p[0], p[1], "--out", "j.wav"},
       {"ZRN_HOST_TEST_FAULT=open:3"},
       NOTHING,
       2,
       "",
       "",
       {},
       "",
       "join: part 1 '" + p[0] + "' cannot be opened: cannot open it (a test fault)"},
      {"a temporary file a killed join left is named, and left as it is",
       {p[0], p[1], "--out", "j.wav"},
       {},
       STALE_TEMP,
       0,
       "j.wav",
       "wav",
       {p[0], p[1]},
       "",
       "join: '" + stale + "' (8 bytes) is left from a join that did not finish (process " +
           stale.substr(12, stale.size() - 23) +
           " is gone); it is no joined file: remove it when it is not wanted"},
      {"a joined take joined on keeps its start",
       {"b.wav", p[0], "--out", "j.wav"},
       {},
       NOTHING,
       0,
       "j.wav",
       "wav",
       {"b.wav", p[0]},
       "",
       ""},
  };
  for (const JoinCase& c : cases) {
    for (bool as_json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (as_json ? " (--json)" : ""));
      for (const std::string& name : {std::string("j.wav"), std::string("j.bin"), stale, running})
        fs::remove(at(name));
      if (c.before == OUTPUT_EXISTS) write_bytes(at("j.wav"), before);
      if (c.before == OUTPUT_FOLDER) fs::create_directory(at("j.wav"));
      if (c.before == STALE_TEMP) {
        write_bytes(at(stale), stale_bytes);
        write_bytes(at(running), stale_bytes);
      }
      Args args = {"join"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      if (as_json) args.push_back("--json");
      RunSetup setup;
      setup.env = c.env;
      std::set<std::string> names_before = names_in(work_);
      Outcome r = run(args, setup);
      // What another join left, and what a running one is writing, stay.
      if (c.before == STALE_TEMP)
        for (const std::string& name : {stale, running})
          EXPECT_EQ(read_text(at(name)), stale_bytes);
      EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
      std::vector<std::string> errors = as_json ? tool_run::said_json(r.err) : said(r.err);
      if (as_json) EXPECT_TRUE(tool_run::all_json_lines(r.err));
      if (c.exit_code != 0) {
        ASSERT_EQ(errors.size(), 1u) << r.err;
        if (!c.error.empty()) EXPECT_EQ(errors[0], c.error);
        if (c.exit_code == 1) EXPECT_EQ(errors[0].rfind("join: ", 0), 0u) << errors[0];
        if (c.before == OUTPUT_EXISTS)
          EXPECT_EQ(read_text(at("j.wav")), before);
        else if (c.before == OUTPUT_FOLDER)
          EXPECT_TRUE(fs::is_directory(at("j.wav")) && fs::is_empty(at("j.wav")));
        else
          EXPECT_FALSE(fs::exists(at("j.wav")));
        // Nothing written, not even a temporary file.
        EXPECT_EQ(names_in(work_), names_before);
      } else {
        // A join that goes on may still say what the parts' names tell.
        EXPECT_EQ(errors,
                  c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
      }
      // The report's facts, from the text or the JSON alike.
      std::string file, format, frames;
      std::vector<std::string> part_files, part_frames;
      if (as_json) {
        ASSERT_EQ(count_lines(r.out), 1u) << r.out;
        json j = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        EXPECT_EQ(j["command"], "join");
        EXPECT_EQ(j["exit_status"], c.exit_code);
        if (c.exit_code != 0) {
          ASSERT_TRUE(j.contains("errors")) << r.out;
          EXPECT_EQ(j["errors"].get<std::vector<std::string>>(), errors);
          EXPECT_FALSE(j.contains("file")) << r.out;
          // Too little space: the figures the line gives, as numbers.
          bool space = errors[0].find(" needs at least ") != std::string::npos;
          EXPECT_EQ(j.contains("space_needed_bytes"), space) << r.out;
          if (space) {
            EXPECT_NE(errors[0].find(j["space_needed_bytes"].dump() + " bytes"), std::string::npos);
            EXPECT_NE(errors[0].find(j["space_free_bytes"].dump() + " free"), std::string::npos);
          }
          continue;
        }
        // Every report has its errors list; a join that worked has none in it.
        ASSERT_TRUE(j.contains("errors")) << r.out;
        EXPECT_TRUE(j["errors"].empty()) << r.out;
        file = j["file"];
        format = j["format"];
        frames = j["frames"].dump();
        EXPECT_EQ(j["sample_rate"], 44100);
        EXPECT_EQ(j["channels"], 2);
        EXPECT_EQ(j["bits"], 16);
        for (const json& part : j["parts"]) {
          part_files.push_back(part["file"]);
          part_frames.push_back(part["frames"].dump());
        }
      } else {
        if (c.exit_code != 0) {
          EXPECT_EQ(r.out, "");
          continue;
        }
        file = value_of(r.out, "file");
        format = value_of(r.out, "format");
        frames = value_of(r.out, "frames");
        EXPECT_EQ(value_of(r.out, "sample_rate"), "44100");
        EXPECT_EQ(value_of(r.out, "channels"), "2");
        EXPECT_EQ(value_of(r.out, "bits"), "16");
        EXPECT_EQ(value_of(r.out, "parts"), std::to_string(c.parts.size()));
        part_files = values_of(r.out, "part_file");
        part_frames = values_of(r.out, "part_frames");
      }
      EXPECT_EQ(file, c.out);
      EXPECT_EQ(format, c.format);
      EXPECT_EQ(part_files, c.parts);
      std::vector<std::string> want_frames;
      uint64_t total = 0;
      for (const std::string& part : c.parts) {
        Frames one;
        ASSERT_TRUE(read_frames(at(part), &one));
        want_frames.push_back(std::to_string(one.info.frames));
        total += (uint64_t)one.info.frames;
      }
      EXPECT_EQ(part_frames, want_frames);
      EXPECT_EQ(frames, std::to_string(total));
      Frames out;
      ASSERT_TRUE(read_frames(at(c.out), &out)) << sf_strerror(nullptr);
      EXPECT_EQ((uint64_t)out.info.frames, total);
      int major = out.info.format & SF_FORMAT_TYPEMASK;
      EXPECT_EQ(major, !strcmp(c.format, "wav")    ? SF_FORMAT_WAV
                       : !strcmp(c.format, "rf64") ? SF_FORMAT_RF64
                                                   : SF_FORMAT_FLAC);
      std::vector<std::string> paths;
      for (const std::string& part : c.parts) paths.push_back(at(part));
      EXPECT_TRUE(out.values == concatenated(paths)) << "the output's frames are not the parts'";
      if (!c.whole.empty()) {
        Frames whole;
        ASSERT_TRUE(read_frames(at(c.whole), &whole));
        EXPECT_TRUE(out.values == whole.values) << "the output's frames are not the unsplit take's";
      }
      if (strcmp(c.format, "rf64") != 0) EXPECT_EQ(sox_frames(at(c.out)), (long long)total);
      // A WAV or RF64 carries the first part's start, where it has one.
      bool riff = !strcmp(c.format, "wav") || !strcmp(c.format, "rf64");
      EXPECT_EQ(broadcast_start(at(c.out)), riff ? broadcast_start(at(c.parts[0])) : "");
    }
  }
  EXPECT_NE(broadcast_start(at("b.wav")), "") << "the take joined at its end has no start";
}

// A take in parts names, before it records, the files named as its parts
// are that it does not write (an earlier, longer take's), and leaves them
// as they are; as text and in JSON alike.
TEST_F(JoinCommand, TakeInPartsNamesTheEarlierPartsItLeaves) {
  const std::string leaves = " are named as this take's parts are and are left as they are; "
                             "they are not part of this take";
  struct Case {
    const char* name;
    std::vector<std::string> before;  // files there first
    Args args;                        // after record --out sp.wav --force --speed max
    std::string warning;              // "" for none
  } cases[] = {
      {"an earlier take's third part",
       {"sp.001.wav", "sp.002.wav", "sp.003.wav"},
       {"--seconds", "0.2", "--split", "0.1"},
       "'sp.003.wav' is named as this take's parts are and is left as it is; it is not part of "
       "this take"},
      {"other widths counted; another name, extension or too few digits not",
       {"sp.003.wav", "sp.0001.wav", "sp.03.wav", "sq.003.wav", "sp.003.flac", "sp.00x.wav"},
       {"--seconds", "0.2", "--split", "0.1"},
       "'sp.0001.wav' and 1 more file" + leaves},
      {"each driver's own pattern",
       {"sp-2.003.wav", "sp-2.004.wav", "sp-3.001.wav", "sp.001.wav"},
       {"--seconds", "0.2", "--split", "0.1", "--drivers", "2"},
       "'sp-2.003.wav' and 1 more file" + leaves},
      {"the take's own parts only", {"sp.001.wav", "sp.002.wav"},
       {"--seconds", "0.2", "--split", "0.1"}, ""},
      {"a take not in parts", {"sp.002.wav"}, {"--seconds", "0.2"}, ""},
  };
  for (const Case& c : cases) {
    for (bool as_json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (as_json ? " (--json)" : ""));
      empty_folder(work_);
      for (const std::string& name : c.before) write_bytes(at(name), "earlier");
      Args args = {"record", "--out", "sp.wav", "--force", "--speed", "max"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      if (as_json) args.push_back("--json");
      Outcome r = run(args);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      std::vector<std::string> lines = as_json ? tool_run::said_json(r.err) : said(r.err);
      EXPECT_EQ(lines, c.warning.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{c.warning})
          << r.err;
      if (as_json) {
        json j = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        EXPECT_EQ(j.contains("warnings"), !c.warning.empty()) << r.out;
        if (!c.warning.empty())
          EXPECT_EQ(j["warnings"], json::array({c.warning})) << r.out;
      }
      // What the take does not write keeps its bytes.
      std::set<std::string> written;
      if (as_json) {
        json report = json::parse(r.out, nullptr, false);
        for (const json& f : report["files"]) written.insert(f["file"]);
      } else {
        Report report = parse_report(r.out);
        for (const Block& f : report.files) written.insert(field(f, "file"));
      }
      EXPECT_FALSE(written.empty()) << r.out;
      for (const std::string& name : c.before)
        if (!written.count(name)) EXPECT_EQ(read_text(at(name)), "earlier") << name;
    }
  }
}

struct RecordJoinCase {
  const char* name;
  Args args;  // after record --speed max --out c.wav
  std::vector<std::string> env;
  uint32_t drivers;
  uint32_t parts;  // per driver
  bool joined;     // the parts are joined and gone
  int exit_code;
  const char* format;  // the joined files', when joined
  const char* error;   // part of the line on standard error, or ""
  const char* ext;     // --out is "c" and this
  rlim_t open_limit;   // the files the run may have open (as ulimit -n); 0 as it is
};

const Args k_take = {"--seconds", "10", "--source", "noise:11"};
const Args k_take3 = {"--seconds", "3", "--source", "noise:12", "--drivers", "3"};

Args with(Args a, const Args& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

const RecordJoinCase k_record_joins[] = {
    {"10 s in 1 s parts",
     with(k_take, {"--split", "1", "--join"}),
     {},
     1,
     10,
     true,
     0,
     "wav",
     "",
     ".wav",
     0},
    {"3 drivers in 1 s parts",
     with(k_take3, {"--split", "1", "--join"}),
     {},
     3,
     3,
     true,
     0,
     "wav",
     "",
     ".wav",
     0},
    {"split at the header's limit",
     with(k_take, {"--join"}),
     {"ZRN_HOST_TEST_HEADER_LIMIT=400000"},
     1,
     5,
     true,
     0,
     "wav",
     "",
     ".wav",
     0},
    {"joined past the test's WAV limit: RF64",
     with(k_take3, {"--split", "1", "--join"}),
     {"ZRN_HOST_TEST_JOIN_LIMIT=100000"},
     3,
     3,
     true,
     0,
     "rf64",
     "",
     ".wav",
     0},
    {"one part: nothing to join", with(k_take, {"--join"}), {}, 1, 1, false, 0, "", "", ".wav", 0},
    {"in parts without --join",
     with(k_take3, {"--split", "1"}),
     {},
     3,
     3,
     false,
     0,
     "",
     "",
     ".wav",
     0},
    {"a join whose read fails keeps the parts",
     with(k_take, {"--split", "1", "--join"}),
     {"ZRN_HOST_TEST_FAULT=read:40"},
     1,
     10,
     false,
     6,
     "",
     "; the parts are kept",
     ".wav",
     0},
    {"a Ctrl-C in the join keeps the parts",
     with(k_take, {"--split", "1", "--join"}),
     {"ZRN_HOST_TEST_STOP_JOIN=1"},
     1,
     10,
     false,
     128 + SIGINT,
     "",
     "join: interrupted before the join was complete; the parts are kept",
     ".wav",
     0},
    {"joined into FLAC by its name",
     with(k_take, {"--split", "1", "--join"}),
     {},
     1,
     10,
     true,
     0,
     "flac",
     "",
     ".flac",
     0},
    {"3 drivers joined into Wave64 by its name, in capitals",
     with(k_take3, {"--split", "1", "--join"}),
     {},
     3,
     3,
     true,
     0,
     "w64",
     "",
     ".W64",
     0},
    {"1000 parts under 512 open files",
     with(k_take, {"--split", "0.01", "--join"}),
     {},
     1,
     1000,
     true,
     0,
     "wav",
     "",
     ".wav",
     512},
    {"more than its folder has free: refused before it writes, the parts kept",
     with(k_take, {"--split", "1", "--join"}),
     {"ZRN_HOST_TEST_DISK_FREE=100000"},
     1,
     10,
     false,
     6,
     "",
     "join: 'c.wav' needs at least 1764000 bytes, and its folder '.' has 100000 free; nothing "
     "was written; the parts are kept",
     ".wav",
     0},
};

class RecordJoin : public JoinCommand, public ::testing::WithParamInterface<RecordJoinCase> {};

// record --join: each row against the same take recorded unsplit (each
// driver's joined file holds its frames, read with libsndfile and counted
// by sox), the parts removed only when joined, kept when not; and in every
// row the start times: consecutive parts follow on frame for frame, a run's
// drivers start at frame 0 together, and each start lies within the run.
TEST_P(RecordJoin, JoinsItsPartsAndGivesTheirStarts) {
  const RecordJoinCase& c = GetParam();
  // The take unsplit: one driver's, or three drivers'.
  if (c.drivers > 1)
    record(with({"--out", "w3.wav"}, k_take3));
  else
    record(with({"--out", "w.wav"}, k_take));
  Args args = {"record", "--speed", "max", "--out", std::string("c") + c.ext};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunSetup setup;
  setup.env = c.env;
  setup.open_limit = c.open_limit;
  long long started = now_ms();
  Outcome r = run(args, setup);
  long long ended = now_ms();
  ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
  if (*c.error) EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  Report report = parse_report(r.out);
  const std::vector<Block>& files = report.files;
  const std::vector<Block>& joined = report.joined;
  ASSERT_EQ(files.size(), (size_t)c.drivers * c.parts) << r.out;
  ASSERT_EQ(joined.size(), c.joined ? (size_t)c.drivers : 0u) << r.out;
  // The start times, file by file.
  for (uint32_t d = 0; d < c.drivers; d++) {
    uint64_t next = 0;
    for (uint32_t p = 0; p < c.parts; p++) {
      const Block& f = files[d * c.parts + p];
      SCOPED_TRACE(field(f, "file"));
      EXPECT_EQ(field(f, "first_frame"), std::to_string(next));
      next += std::stoull(field(f, "frames_recorded"));
      long long start = parse_utc(field(f, "start_utc"));
      EXPECT_GE(start, started - 1) << field(f, "start_utc");
      EXPECT_LE(start, ended + 1) << field(f, "start_utc");
      if (d > 0 && p == 0) EXPECT_EQ(field(f, "start_utc"), field(files[0], "start_utc"));
    }
  }
  for (uint32_t d = 0; d < c.drivers; d++) {
    std::string name = (c.drivers > 1 ? "c-" + std::to_string(d + 1) : std::string("c")) + c.ext;
    std::string reference =
        c.drivers > 1 ? "w3-" + std::to_string(d + 1) + ".wav" : std::string("w.wav");
    std::vector<std::string> part_names;
    for (uint32_t p = 0; p < c.parts; p++)
      part_names.push_back(field(files[d * c.parts + p], "file"));
    Frames want;
    ASSERT_TRUE(read_frames(at(reference), &want));
    // inspect gives the file's own times, made and last changed during the
    // run (the file system's clock may run a tick behind the wall clock).
    std::string final_file = c.joined || c.parts == 1 ? name : field(files[d * c.parts], "file");
    Outcome i = run({"inspect", final_file});
    for (const char* key : {"modified_utc", "born_utc"}) {
      std::string text = value_of(i.out, key);
      if (text.empty() && !strcmp(key, "born_utc")) continue;  // not every file system keeps it
      long long at_ms = parse_utc(text);
      EXPECT_GE(at_ms, started - 1000) << key << ": " << text << "\n" << i.out;
      EXPECT_LE(at_ms, ended + 1000) << key << ": " << text;
    }
    // inspect and repair accept what the run left: a part, or the join in
    // its format (an RF64 named .wav past the WAV limit).
    EXPECT_EQ(i.exit_code, 0) << i.out;
    EXPECT_EQ(value_of(i.out, "header"), "agrees") << i.out;
    std::string left = read_text(at(final_file));
    Outcome mend = run({"repair", final_file});
    EXPECT_EQ(mend.exit_code, 0) << mend.err;
    EXPECT_EQ(value_of(mend.out, "repair"), "nothing to do") << mend.out;
    EXPECT_TRUE(read_text(at(final_file)) == left) << "repair changed what the run left";
    if (c.parts == 1) {
      EXPECT_TRUE(read_text(at(name)) == read_text(at(reference)));
      continue;
    }
    for (const std::string& part : part_names) EXPECT_EQ(fs::exists(at(part)), !c.joined) << part;
    if (!c.joined) {
      EXPECT_FALSE(fs::exists(at(name))) << name;
      std::vector<std::string> paths;
      for (const std::string& part : part_names) paths.push_back(at(part));
      EXPECT_TRUE(concatenated(paths) == want.values) << "the parts kept are not the take";
      continue;
    }
    const Block& j = joined[d];
    EXPECT_EQ(field(j, "joined"), name);
    EXPECT_EQ(field(j, "joined_driver"), std::to_string(d + 1));
    EXPECT_EQ(field(j, "joined_format"), c.format);
    EXPECT_EQ(field(j, "joined_parts"), std::to_string(c.parts));
    EXPECT_EQ(field(j, "joined_parts_removed"), std::to_string(c.parts));
    EXPECT_EQ(field(j, "joined_frames"), std::to_string(want.info.frames));
    Frames got;
    ASSERT_TRUE(read_frames(at(name), &got)) << sf_strerror(nullptr);
    EXPECT_EQ(got.info.frames, want.info.frames);
    EXPECT_TRUE(got.values == want.values) << "the joined file is not the unsplit take";
    // A WAV or RF64 carries the take's start in its bext chunk: the date and
    // time of the first part's start_utc, and the frames since that midnight.
    std::string start_utc = field(files[d * c.parts], "start_utc");
    long long ms_of_day = parse_utc(start_utc) % 86400000;
    std::string start = start_utc.substr(0, 10) + " " + start_utc.substr(11, 8) + " " +
                        std::to_string(ms_of_day * 44100 / 1000);
    bool riff = !strcmp(c.format, "wav") || !strcmp(c.format, "rf64");
    EXPECT_EQ(broadcast_start(at(name)), riff ? start : "");
    if (!strcmp(c.format, "wav")) {
      EXPECT_EQ(sox_frames(at(name)), (long long)want.info.frames);
      // A plain WAV joined from the filter's parts is, but for its bext
      // chunk, the unsplit take byte for byte.
      EXPECT_TRUE(without_chunk(read_text(at(name)), "bext") == read_text(at(reference)));
    } else {
      EXPECT_EQ(got.info.format & SF_FORMAT_TYPEMASK, !strcmp(c.format, "rf64")   ? SF_FORMAT_RF64
                                                      : !strcmp(c.format, "flac") ? SF_FORMAT_FLAC
                                                                                  : SF_FORMAT_W64);
      if (strcmp(c.format, "rf64") != 0)
        EXPECT_EQ(sox_frames(at(name)), (long long)want.info.frames);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(JoinCommand, RecordJoin, ::testing::ValuesIn(k_record_joins), RowName());

// The JSON of a take whose join a Ctrl-C stopped says it was interrupted,
// and that nothing was joined.
TEST_F(JoinCommand, RecordJoinStoppedByCtrlCSaysSoInJson) {
  RunSetup stop_join;
  stop_join.env = {"ZRN_HOST_TEST_STOP_JOIN=1"};
  Outcome r = run(with({"record", "--speed", "max", "--out", "c.wav", "--json"},
                       with(k_take, {"--split", "1", "--join"})),
                  stop_join);
  EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.err;
  json j = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["interrupted"], true) << r.out;
  EXPECT_TRUE(j["joined"].is_null()) << r.out;
  EXPECT_EQ(j["errors"].size(), 1u) << r.out;
}

// The names the parts are joined into are checked before anything records:
// one that exists is refused (exit 2, nothing made) unless --force.
TEST_F(JoinCommand, RecordJoinRefusesAnExistingJoinedNameBeforeRecording) {
  write_bytes(at("c.wav"), "someone else's file");
  Args args = {"record",    "--speed", "max",     "--out", "c.wav",
               "--seconds", "0.3",     "--split", "0.1",   "--join"};
  Outcome r = run(args);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("zrn-host: --join: "), std::string::npos) << r.err;
  EXPECT_EQ(read_text(at("c.wav")), "someone else's file");
  EXPECT_FALSE(fs::exists(at("c.001.wav")));
  args.push_back("--force");
  Outcome forced = run(args);
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  Frames got;
  ASSERT_TRUE(read_frames(at("c.wav"), &got));
  EXPECT_EQ(got.info.frames, 13230);
  EXPECT_FALSE(fs::exists(at("c.001.wav")));
}

}  // namespace
