// zrn-host's reports for programs and people, and standard input's
// temporary copy: --json read back with nlohmann-json against the key: value
// report of the same run, --quiet, names holding control characters, the
// copy's mode, name and removal on every way out. Native only: it spawns with
// fork and exec.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "crafted_capture.h"
#include "json_lines.h"
#include "sound_io.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tool_run::Args;
using tool_run::Input;
using tool_run::key_values;
using tool_run::Lines;
using tool_run::lines_of;
using tool_run::names_in;
using tool_run::Outcome;
using tool_run::read_text;
using tool_run::RunSetup;
using tool_run::said;
using tool_run::ToolTest;
using tool_run::write_bytes;

namespace {

std::string fixed(double v, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A JSON value as the key: value report writes the same fact.
std::string as_text(const std::string& key, const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  if (v.is_string()) return v.get<std::string>();
  if (key == "seconds_mixed") return fixed(v.get<double>(), 3);
  if (v.is_number_float()) return fixed(v.get<double>(), 2);
  if (v.is_number()) return v.dump();
  if (v.is_object() && v.contains("before"))  // repair's changed sizes
    return v["before"].dump() + " -> " + v["after"].dump();
  if (v.is_array()) {
    std::string text;
    for (size_t i = 0; i < v.size(); i++) {
      const json& e = v[i];
      if (e.is_object()) {  // inspect's chunks
        text += (i ? ", " : "") + e["id"].get<std::string>() + " " + e["size"].dump() + " at " +
                e["offset"].dump();
      } else {
        text += (i ? " " : "") + (e.is_null() ? std::string("-inf") : as_text(key, e));
      }
    }
    return text;
  }
  return v.dump();
}

// The key: value report's lines rebuilt from the JSON object: its own
// fields, then one block per entry of "files" (a recording's count of them
// as "files: N" where the text has it), "problems" as "problem:" lines,
// --version's release with its number. What only JSON has (the command, the
// exit status, the errors said on standard error) is left out.
Lines lines_from_json(const json& j, const Lines& text) {
  Lines lines;
  bool text_counts_files = false;
  for (const auto& kv : text) text_counts_files |= kv.first == "files";
  for (const auto& [key, v] : j.items()) {
    if (key == "command" || key == "exit_status" || key == "errors" || key == "header_agrees" ||
        key == "version_number")
      continue;
    if (key == "files" && v.is_array()) {
      if (text_counts_files) lines.emplace_back("files", std::to_string(v.size()));
      continue;
    }
    if (key == "problems") {
      for (const json& p : v) lines.emplace_back("problem", p.get<std::string>());
      continue;
    }
    if (key == "chunks" && v.empty()) continue;  // the text leaves the line out
    if (key == "parts" && v.is_array()) {        // join's parts, a block of lines each
      lines.emplace_back("parts", std::to_string(v.size()));
      for (const json& p : v) {
        lines.emplace_back("part_file", p["file"].get<std::string>());
        lines.emplace_back("part_frames", p["frames"].dump());
      }
      continue;
    }
    if (key == "joined" && v.is_array()) {  // record --join's joined files, after the files
      for (const json& f : v) {
        lines.emplace_back("joined", f["file"].get<std::string>());
        lines.emplace_back("joined_driver", f["driver"].dump());
        lines.emplace_back("joined_format", f["format"].get<std::string>());
        lines.emplace_back("joined_frames", f["frames"].dump());
        lines.emplace_back("joined_parts", f["parts"].dump());
        lines.emplace_back("joined_parts_removed", f["parts_removed"].dump());
      }
      continue;
    }
    if (key == "version") {
      char hex[32];
      snprintf(hex, sizeof hex, " (0x%x)", j["version_number"].get<unsigned>());
      lines.emplace_back(key, v.get<std::string>() + hex);
      continue;
    }
    lines.emplace_back(key, as_text(key, v));
  }
  if (j.contains("files") && j["files"].is_array())
    for (const json& f : j["files"])
      for (const auto& [key, v] : f.items())
        // What a join did to a part is the joined block's joined_parts_removed
        // in the text, which streams the files' blocks before the join.
        if (key != "header_agrees" && key != "joined_into" && key != "removed")
          lines.emplace_back(key, as_text(key, v));
  return lines;
}

// The times a report gives (a file's start, a file's own times), which two
// runs cannot share: each must be a UTC time to the millisecond, and is then
// set to "TIME" so that the rest of the two reports compare.
void mask_times(Lines* lines) {
  static const std::regex utc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
  for (auto& [key, value] : *lines) {
    if (key != "start_utc" && key != "modified_utc" && key != "born_utc") continue;
    EXPECT_TRUE(std::regex_match(value, utc)) << key << ": " << value;
    value = "TIME";
  }
}

// A key: value report with its start times masked as mask_times does.
std::string times_masked(const std::string& text) {
  static const std::regex start("(^|\n)start_utc: [^\n]*");
  return std::regex_replace(text, start, "$1start_utc: TIME");
}

// Standard error of a --json run, split: the JSON progress objects, and
// every other line as it is.
struct ProgressLines {
  std::vector<json> updates;  // the progress events
  std::vector<json> others;   // every other line (null for one that is not JSON)
};

ProgressLines progress_lines(const std::string& err) {
  ProgressLines p;
  for (const json& line : tool_run::json_lines(err)) {
    if (line.is_object() && line.value("event", "") == "progress")
      p.updates.push_back(line);
    else
      p.others.push_back(line);
  }
  return p;
}

// Checks one JSON progress update's form and that its disk figures agree
// with each other and with the byte rate of `bytes_per_second`.
void expect_update_form(const json& u, double bytes_per_second, size_t channels) {
  ASSERT_TRUE(u.is_object()) << u;
  EXPECT_EQ(u["event"], "progress") << u;
  EXPECT_TRUE(u["seconds"].is_number()) << u;
  EXPECT_TRUE(u["frames_lost"].is_number_unsigned()) << u;
  ASSERT_EQ(u["peak_dbfs"].size(), channels) << u;
  for (const json& db : u["peak_dbfs"])  // a full-scale peak is 0.0, never -0.0
    EXPECT_FALSE(db.is_number() && db.get<double>() == 0 && std::signbit(db.get<double>())) << u;
  ASSERT_EQ(u["clipped"].size(), channels) << u;
  EXPECT_EQ(u["bytes_per_second"].get<double>(), bytes_per_second) << u;
  ASSERT_TRUE(u["disk_free_bytes"].is_number_unsigned()) << u;
  ASSERT_TRUE(u["disk_seconds_left"].is_number()) << u;
  double free_bytes = (double)u["disk_free_bytes"].get<uint64_t>();
  EXPECT_GT(free_bytes, 0) << u;
  // Given to a tenth of a second.
  EXPECT_NEAR(u["disk_seconds_left"].get<double>(), free_bytes / bytes_per_second, 0.051) << u;
}

class Cli : public ToolTest {
 protected:
  // The names of the copies of standard input in TMPDIR. (A sanitizer's
  // runtime may make and remove a file of its own there as a program starts.)
  std::set<std::string> copies() const {
    std::set<std::string> names;
    for (const std::string& name : names_in(temp_))
      if (name.rfind("zrn-host-stdin-", 0) == 0) names.insert(name);
    return names;
  }

  // A 16-bit stereo WAV of `frames` frames at 22050 Hz, its bytes.
  std::string tone_wav(const std::string& name, size_t frames) {
    std::vector<double> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = 0.25 * sin(0.01 * (double)i);
    write_sound(at(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2, samples);
    return read_text(at(name));
  }

  // A float stereo WAV at 8000 Hz: a square wave of `frames` frames, its
  // period 8 frames, swinging to +high and -high in channel 0 and to half
  // of that in channel 1. Its samples beyond full scale per channel, as the
  // recorder counts them: those the 16-bit conversion cannot hold, at or
  // above +1.0 or below -1.0.
  std::vector<uint64_t> square_wav(const std::string& name, size_t frames, double high) {
    std::vector<double> samples(frames * 2);
    std::vector<uint64_t> beyond(2, 0);
    for (size_t i = 0; i < samples.size(); i++) {
      double v = (i / 2 % 8 < 4 ? high : -high) * (i % 2 ? 0.5 : 1.0);
      samples[i] = v;
      beyond[i % 2] += v >= 1.0 || v < -1.0;
    }
    write_sound(at(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 2, samples);
    return beyond;
  }
};

struct JsonCase {
  const char* name;
  Args args;
  int exit_code;
};

// Every command with --json gives one JSON object on standard output, and
// its facts are those of the key: value report of the same run, line for
// line, with the exit status; errors are those said on standard error.
TEST_F(Cli, JsonReportHoldsTheFactsOfTheTextReport) {
  std::string tone = tone_wav("tone.wav", 3000);
  std::string cut = tone.substr(0, 44 + 1000 * 4);  // the header counts 3000 frames
  std::string damaged = crafted_capture(2, 16, 0, 4000);
  // Before each of a case's two runs, so that both meet the same files.
  auto prepare = [&] {
    fs::remove_all(work_);
    fs::create_directories(work_);
    write_bytes(at("tone.wav"), tone);
    write_bytes(at("tone2.wav"), tone);  // another file, the same bytes, to join with it
    write_bytes(at("cut.wav"), cut);
    write_bytes(at("damaged.wav"), damaged);
    write_bytes(at("junk.wav"), "not a sound file");
  };
  const JsonCase cases[] = {
      {"record", {"record", "--out", "r.wav", "--seconds", "0.1", "--speed", "max"}, 0},
      {"record in parts on two drivers",
       {"record", "--out", "r.wav", "--seconds", "0.2", "--split", "0.1", "--drivers", "2",
        "--source", "noise:7", "--speed", "max"},
       0},
      {"record a file cut short", {"record", "--out", "o.wav", "--source", "cut.wav"}, 5},
      {"record until stopped, a file to its end",
       {"record", "--out", "r.wav", "--seconds", "0", "--source", "tone.wav", "--speed", "max"},
       0},
      {"record refused", {"record", "--out", "r.wav", "--speed", "0x10"}, 2},
      {"record over a file that exists", {"record", "--out", "tone.wav"}, 2},
      {"inspect a capture", {"inspect", "tone.wav"}, 0},
      {"inspect a damaged capture", {"inspect", "damaged.wav"}, 1},
      {"inspect a missing file", {"inspect", "missing.wav"}, 2},
      {"repair a damaged capture", {"repair", "damaged.wav"}, 0},
      {"repair with nothing to do", {"repair", "tone.wav"}, 0},
      {"repair refused", {"repair", "junk.wav"}, 1},
      {"repair's dry run", {"repair", "damaged.wav", "--dry-run"}, 0},
      {"join", {"join", "tone.wav", "tone2.wav", "--out", "j.wav"}, 0},
      {"join refused", {"join", "tone.wav", "damaged.wav", "--out", "j.wav"}, 1},
      {"join without an output", {"join", "tone.wav"}, 2},
      {"record joined",
       {"record", "--out", "r.wav", "--seconds", "0.2", "--split", "0.1", "--drivers", "2",
        "--join", "--speed", "max"},
       0},
      {"version", {"--version"}, 0},
      {"version refused", {"--version", "--module", "tone.wav"}, 2},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    Outcome text = run(c.args);
    prepare();
    Args args = c.args;
    args.push_back("--json");
    Outcome as_json = run(args);
    EXPECT_EQ(text.exit_code, c.exit_code) << text.err;
    EXPECT_EQ(as_json.exit_code, c.exit_code) << as_json.err;
    // The same words, each line there one JSON object.
    EXPECT_EQ(tool_run::said_json(as_json.err), said(text.err));
    EXPECT_TRUE(tool_run::all_json_lines(as_json.err));
    ASSERT_EQ(tool_run::count_lines(as_json.out), 1u) << as_json.out;
    json j = json::parse(as_json.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << as_json.out;
    EXPECT_EQ(j["exit_status"], c.exit_code);
    EXPECT_EQ(j["command"], c.args[0] == "--version" ? "version" : c.args[0]);
    // Each error is a line said on standard error; bad input has one.
    if (c.exit_code == 2) EXPECT_TRUE(j.contains("errors")) << as_json.out;
    if (j.contains("errors"))
      for (const json& e : j["errors"])
        EXPECT_NE(text.err.find("zrn-host: " + e.get<std::string>() + "\n"), std::string::npos)
            << e << "\n"
            << text.err;
    Lines from_text = key_values(text.out);
    Lines rebuilt = lines_from_json(j, from_text);
    mask_times(&from_text);
    mask_times(&rebuilt);
    // The same lines in the same order, once the text's blocks are lined up
    // after its own lines as the JSON keeps them.
    std::sort(from_text.begin(), from_text.end());
    std::sort(rebuilt.begin(), rebuilt.end());
    EXPECT_EQ(rebuilt, from_text) << text.out << "\n" << as_json.out;
  }
}

// A name that holds a control character cannot forge a report line: the
// key: value report escapes it, the JSON report holds it as it is, and the
// file has the name asked.
TEST_F(Cli, ControlCharactersInANameAreEscapedInTheReport) {
  const std::string name = "a\nloss: none\nb.wav";
  Outcome r = run({"record", "--out", name, "--seconds", "0.05", "--speed", "max"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(at(name)));
  Lines lines = key_values(r.out);
  size_t losses = 0;
  for (const auto& kv : lines) losses += kv.first == "loss";
  EXPECT_EQ(losses, 1u) << r.out;
  EXPECT_NE(r.out.find("file: a\\nloss: none\\nb.wav\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("a\nloss"), std::string::npos) << r.err;

  Outcome inspected = run({"inspect", name});
  EXPECT_EQ(inspected.exit_code, 0) << inspected.err;
  EXPECT_NE(inspected.out.find("file: a\\nloss: none\\nb.wav\n"), std::string::npos);
  Outcome as_json = run({"inspect", name, "--json"});
  json j = json::parse(as_json.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << as_json.out;
  EXPECT_EQ(j["file"], name);

  // A backslash alone is no control character: such a name is shown as it is.
  fs::remove(at(name));
  Outcome plain =
      run({"record", "--out", "back\\slash.wav", "--seconds", "0.05", "--speed", "max"});
  EXPECT_NE(plain.out.find("file: back\\slash.wav\n"), std::string::npos) << plain.out;
}

// --quiet says no progress, not even the start line, and still says each
// loss once on standard error; the report is unchanged.
TEST_F(Cli, QuietSaysOnlyTheLosses) {
  Args plain{"record", "--out", "q.wav", "--seconds", "0.2", "--speed", "max"};
  Outcome loud = run(plain);
  ASSERT_EQ(loud.exit_code, 0) << loud.err;
  EXPECT_NE(loud.err.find("progress:"), std::string::npos);
  fs::remove(at("q.wav"));
  Args quiet = plain;
  quiet.push_back("--quiet");
  Outcome r = run(quiet);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(times_masked(r.out), times_masked(loud.out));

  // A file size limit makes the file stop growing: the loss is said.
  fs::remove(at("q.wav"));
  RunSetup limited;
  limited.file_limit = 44 + 4000 * 4;
  Outcome lost = run(quiet, limited);
  EXPECT_EQ(lost.exit_code, 3) << lost.err;
  EXPECT_EQ(lost.err.find("progress"), std::string::npos) << lost.err;
  EXPECT_EQ(lost.err.find("recording:"), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("zrn-host: q.wav: "), std::string::npos) << lost.err;

  // Nor does standard input's copy say anything with --quiet.
  std::string tone = tone_wav("tone.wav", 500);
  RunSetup piped;
  piped.in = Input{Input::PIPE, tone};
  Outcome from_pipe =
      run({"record", "--out", "p.wav", "--source", "-", "--speed", "max", "--quiet"}, piped);
  EXPECT_EQ(from_pipe.exit_code, 0) << from_pipe.err;
  EXPECT_EQ(from_pipe.err, "");
}

// Each command's --help gives its own usage and its own exit statuses.
TEST_F(Cli, EachCommandsHelpIsItsOwn) {
  struct HelpCase {
    const char* command;
    const char* status_line;  // what only this command's statuses say
  };
  const HelpCase cases[] = {
      {"record", "3 frames lost"},
      {"inspect", "0 the header agrees with the file"},
      {"repair", "0 mended; 1 refused, nothing changed"},
      {"join", "0 joined and verified"},
      {"--version", "the module cannot be loaded"},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome r = run({c.command, "--help"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string("usage: zrn-host ") + c.command, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.status_line), std::string::npos) << r.out;
    for (const HelpCase& other : cases)
      if (&other != &c) EXPECT_EQ(r.out.find(other.status_line), std::string::npos) << r.out;
  }
}

// One request spelled several ways, and what every spelling must give.
struct SpellingCase {
  const char* name;
  Args plain;                // the usual spelling
  std::vector<Args> others;  // the same request spelled otherwise
  int exit_code;             // of every spelling
  const char* said;          // a line every spelling says on standard error; "" none
};

// A run's standard output or error with what two runs cannot share taken
// out: every UTC time set to "TIME", the progress lines (plain and JSON)
// left out.
std::string steady(const std::string& text) {
  static const std::regex utc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z");
  std::string kept;
  for (const std::string& line : lines_of(text))
    if (line.rfind("progress: ", 0) != 0 && line.rfind("{\"event\":\"progress\"", 0) != 0)
      kept += line + "\n";
  return std::regex_replace(kept, utc, "TIME");
}

// Every command reads its arguments one way: "--opt=value" as "--opt
// value", "--" ends the options, --json and --quiet count wherever they
// stand as options of their own, --help (or -h) wins over whatever else is
// wrong, an unknown option takes no value, a missing value is said. Each
// spelling gives what the plain one gives: the exit status, the report
// (text or JSON), the lines on standard error and every file in the folder.
// What stands after "--", or where a value goes, is an operand or a value
// whatever it holds, --help too.
TEST_F(Cli, EveryCommandReadsItsArgumentsOneWay) {
  std::string tone = tone_wav("tone.wav", 1000);
  std::string damaged = crafted_capture(2, 16, 0, 4000);
  std::string module = (fs::path(ZRN_HOST_PATH).parent_path() / "capture_filter.so").string();
  const Args r = {"record", "--out", "r.wav", "--seconds", "0.05", "--speed", "max"};
  const Args j = {"join", "tone.wav", "tone2.wav", "--out", "j.wav"};
  auto with = [](Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const SpellingCase cases[] = {
      {"record",
       r,
       {{"record", "--out=r.wav", "--seconds=0.05", "--speed=max"},
        with(r, {"--"}),
        {"record", "--out", "r.wav", "--speed", "max", "--seconds=0.05"}},
       0,
       ""},
      {"record --json",
       with(r, {"--json"}),
       {{"record", "--json", "--out", "r.wav", "--seconds=0.05", "--speed", "max"},
        {"record", "--out", "r.wav", "--json", "--seconds", "0.05", "--speed=max", "--"}},
       0,
       ""},
      {"record, a value that names a flag",
       {"record", "--out=--json", "--seconds=0.05", "--speed=max"},
       {{"record", "--out", "--json", "--seconds", "0.05", "--speed", "max"}},
       0,
       ""},
      {"record, a value that names --help",
       {"record", "--out=--help", "--seconds=0.05", "--speed=max"},
       {{"record", "--out", "--help", "--seconds", "0.05", "--speed", "max"}},
       0,
       ""},
      {"record --help",
       {"record", "--help"},
       {{"record", "-h"},
        {"record", "--bogus", "--help"},
        {"record", "--json", "--help"},
        with(r, {"-h"}),
        {"record", "stray", "--out", "--help", "--help"}},
       0,
       ""},
      {"record, an unknown option",
       {"record", "--bogus"},
       {{"record", "--bogus", "1"}, {"record", "--bogus=1"}, with(r, {"--bogus", "--seconds"})},
       2,
       "unknown option '--bogus' for record"},
      {"record, an unknown option, --json",
       {"record", "--json", "--bogus"},
       {{"record", "--bogus", "--json"}, {"record", "--bogus", "1", "--json"}},
       2,
       "unknown option '--bogus' for record"},
      {"record, a flag given a value",
       {"record", "--force=1"},
       {{"record", "--force=1", "--out", "r.wav"}},
       2,
       "unknown option '--force' for record"},
      {"record, a missing value",
       {"record", "--out"},
       {{"record", "--seconds", "1", "--out"}, {"record", "--quiet", "--out"}},
       2,
       "--out needs a value"},
      {"record, an argument after --",
       {"record", "stray"},
       {{"record", "--", "stray"}, {"record", "--out", "r.wav", "--", "stray", "--bogus"}},
       2,
       "unexpected argument 'stray' for record"},
      {"record, --help after --",
       {"record", "--", "--help"},
       {},
       2,
       "unexpected argument '--help' for record"},
      {"inspect",
       {"inspect", "tone.wav"},
       {{"inspect", "--", "tone.wav"}, {"inspect", "--quiet", "tone.wav"}},
       0,
       ""},
      {"inspect --json",
       {"inspect", "tone.wav", "--json"},
       {{"inspect", "--json", "tone.wav"}, {"inspect", "--json", "--", "tone.wav"}},
       0,
       ""},
      {"inspect --help",
       {"inspect", "--help"},
       {{"inspect", "-h"},
        {"inspect", "tone.wav", "--help"},
        {"inspect", "a", "b", "--bogus", "--json", "-h"}},
       0,
       ""},
      {"inspect, an unknown option",
       {"inspect", "--bogus"},
       {{"inspect", "tone.wav", "--bogus"}, {"inspect", "--bogus=1", "tone.wav"}},
       2,
       "unknown option '--bogus' for inspect"},
      {"inspect, an unknown option, --json",
       {"inspect", "--json", "--bogus"},
       {{"inspect", "tone.wav", "--bogus", "--json"}},
       2,
       "unknown option '--bogus' for inspect"},
      {"inspect, not one FILE",
       {"inspect"},
       {{"inspect", "--"}, {"inspect", "--quiet"}, {"inspect", "tone.wav", "--", "tone.wav"}},
       2,
       "inspect takes one FILE"},
      {"inspect, --help after --", {"inspect", "--", "--help"}, {}, 2, "cannot read '--help'"},
      {"repair",
       {"repair", "damaged.wav"},
       {{"repair", "--", "damaged.wav"}, {"repair", "--quiet", "damaged.wav"}},
       0,
       ""},
      {"repair's dry run",
       {"repair", "damaged.wav", "--dry-run"},
       {{"repair", "--dry-run", "damaged.wav"}, {"repair", "--dry-run", "--", "damaged.wav"}},
       0,
       ""},
      {"repair --json",
       {"repair", "damaged.wav", "--json"},
       {{"repair", "--json", "damaged.wav"}, {"repair", "--json", "--", "damaged.wav"}},
       0,
       ""},
      {"repair --help",
       {"repair", "--help"},
       {{"repair", "damaged.wav", "-h"}, {"repair", "--dry-run=1", "--help"}},
       0,
       ""},
      {"repair, an unknown option",
       {"repair", "--bogus"},
       {{"repair", "damaged.wav", "--bogus"}, {"repair", "--bogus", "--json=1"}},
       2,
       "unknown option '--bogus' for repair"},
      {"repair, a flag given a value",
       {"repair", "--dry-run=1", "damaged.wav"},
       {{"repair", "damaged.wav", "--dry-run=yes"}},
       2,
       "unknown option '--dry-run' for repair"},
      {"join",
       j,
       {{"join", "tone.wav", "tone2.wav", "--out=j.wav"},
        {"join", "--out", "j.wav", "--", "tone.wav", "tone2.wav"},
        {"join", "tone.wav", "--out", "j.wav", "tone2.wav", "--"}},
       0,
       ""},
      {"join --format (RF64, which a .wav name may hold)",
       with(j, {"--format", "rf64"}),
       {with(j, {"--format=rf64"}),
        {"join", "--format=rf64", "--out=j.wav", "--", "tone.wav", "tone2.wav"}},
       0,
       ""},
      {"join --json",
       with(j, {"--json"}),
       {{"join", "--json", "tone.wav", "tone2.wav", "--out", "j.wav"},
        {"join", "tone.wav", "--json", "tone2.wav", "--out=j.wav"}},
       0,
       ""},
      {"join --help",
       {"join", "--help"},
       {{"join", "-h"}, {"join", "tone.wav", "--bogus", "--help"}, with(j, {"--help"})},
       0,
       ""},
      {"join, an unknown option, --json",
       {"join", "--json", "tone.wav", "--bogus"},
       {{"join", "tone.wav", "--bogus", "--json"}},
       2,
       "unknown option '--bogus' for join"},
      {"join, a missing value, --json",
       {"join", "--json", "tone.wav", "--out"},
       {{"join", "tone.wav", "--json", "--out"}},
       2,
       "--out needs a value"},
      {"join, a part that names a flag",
       {"join", "--out", "j.wav", "--", "--force"},
       {},
       1,
       "join: part 1 '--force' cannot be opened"},
      {"--version", {"--version"}, {{"--version", "--"}, {"--version", "--quiet"}}, 0, ""},
      {"--version --module",
       {"--version", "--module", module},
       {{"--version", "--module=" + module}, {"--version", "--module", module, "--"}},
       0,
       ""},
      {"--version --json",
       {"--version", "--module", module, "--json"},
       {{"--version", "--json", "--module=" + module}, {"--version", "--json", "--"}},
       0,
       ""},
      {"--version --help",
       {"--version", "--help"},
       {{"--version", "-h"}, {"--version", "--bogus", "--help"}, {"--version", "--json", "-h"}},
       0,
       ""},
      {"--version, a module that cannot load",
       {"--version", "--module", "nomodule.so"},
       {{"--version", "--module=nomodule.so"}, {"--version", "--module", "nomodule.so", "--"}},
       2,
       "cannot load the filter module 'nomodule.so'"},
      {"--version, a missing path",
       {"--version", "--module"},
       {{"--version", "--module", ""}, {"--version", "--quiet", "--module"}},
       2,
       "unexpected argument '--module' for --version (only --module PATH)"},
      {"--version, an unknown option, --json",
       {"--version", "--json", "--bogus"},
       {{"--version", "--bogus", "--json"}},
       2,
       "unexpected argument '--bogus' for --version (only --module PATH)"},
      {"an unknown command, --json",
       {"frobnicate", "--json"},
       {{"frobnicate", "x", "--json"}},
       2,
       "unknown command 'frobnicate'"},
  };
  // Before each run, so that every spelling meets the same files.
  auto prepare = [&] {
    fs::remove_all(work_);
    fs::create_directories(work_);
    write_bytes(at("tone.wav"), tone);
    write_bytes(at("tone2.wav"), tone);  // another file, the same bytes, to join with it
    write_bytes(at("damaged.wav"), damaged);
  };
  // Every file in the folder, by name, with its bytes.
  auto folder = [&] { return tool_run::contents_of(work_); };
  for (const SpellingCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    Outcome plain = run(c.plain);
    auto plain_files = folder();
    EXPECT_EQ(plain.exit_code, c.exit_code) << plain.err;
    // A run with --json (and no --help) prints one JSON object, and its
    // standard error's lines are JSON events.
    bool json = std::find(c.plain.begin(), c.plain.end(), "--json") != c.plain.end();
    std::vector<std::string> said_lines = json ? tool_run::said_json(plain.err) : said(plain.err);
    if (*c.said)
      EXPECT_TRUE(std::any_of(said_lines.begin(), said_lines.end(), [&](const std::string& line) {
        return line.rfind(c.said, 0) == 0;
      })) << plain.err;
    if (json) EXPECT_TRUE(json::parse(plain.out, nullptr, false).is_object()) << plain.out;
    if (json) EXPECT_TRUE(tool_run::all_json_lines(plain.err));
    for (const Args& other : c.others) {
      std::string spelled;
      for (const std::string& a : other) spelled += a + " ";
      SCOPED_TRACE(spelled);
      prepare();
      Outcome o = run(other);
      EXPECT_EQ(o.exit_code, plain.exit_code) << o.err;
      EXPECT_EQ(steady(o.out), steady(plain.out));
      EXPECT_EQ(steady(o.err), steady(plain.err));
      EXPECT_TRUE(folder() == plain_files) << "the files differ from the plain spelling's";
    }
  }
}

// A WAV cut short gives exit status 5 and the same line whether it comes as
// a path or through a pipe, and the same frames.
TEST_F(Cli, PipedSourceCutShortEndsLikeTheFile) {
  std::string tone = tone_wav("tone.wav", 3000);
  write_bytes(at("cut.wav"), tone.substr(0, 44 + 1000 * 4));
  Outcome as_path = run({"record", "--out", "a.wav", "--source", "cut.wav", "--speed", "max"});
  RunSetup piped;
  piped.in = Input{Input::PIPE, tone.substr(0, 44 + 1000 * 4)};
  Outcome as_pipe = run({"record", "--out", "b.wav", "--source", "-", "--speed", "max"}, piped);
  EXPECT_EQ(as_path.exit_code, 5) << as_path.err;
  EXPECT_EQ(as_pipe.exit_code, 5) << as_pipe.err;
  const char* note = "the file is shorter than its header says";
  EXPECT_NE(as_path.err.find(note), std::string::npos) << as_path.err;
  EXPECT_NE(as_pipe.err.find(note), std::string::npos) << as_pipe.err;
  EXPECT_EQ(read_text(at("a.wav")), read_text(at("b.wav")));
  Sound s;
  ASSERT_TRUE(read_sound(at("b.wav"), &s));
  EXPECT_EQ(s.info.frames, 1000);
  EXPECT_TRUE(fs::is_empty(temp_));

  // Read as it comes (--seconds), the stream's header is all there is to
  // measure it by: one that ends before its count exits 5 too, while a
  // stream whose header gives the unknown sizes does not.
  std::string unknown = tone.substr(0, 44 + 1000 * 4);
  for (size_t offset : {4u, 40u})  // the RIFF and data sizes
    for (int i = 0; i < 4; i++) unknown[offset + i] = (char)0xFF;
  struct LiveCase {
    std::string bytes;
    int exit_code;
  };
  for (const LiveCase& c :
       {LiveCase{tone.substr(0, 44 + 1000 * 4), 5}, LiveCase{unknown, 0}, LiveCase{tone, 0}}) {
    piped.in.text = c.bytes;
    fs::remove(at("c.wav"));
    Outcome live = run(
        {"record", "--out", "c.wav", "--source", "-", "--seconds", "0.1", "--speed", "max"}, piped);
    EXPECT_EQ(live.exit_code, c.exit_code) << live.err;
    if (c.exit_code == 5)
      EXPECT_NE(live.err.find("the stream, whose header counts 3000 frames, ended after 1000 "
                              "frames; the rest of the recording is silence"),
                std::string::npos)
          << live.err;
  }
}

// Standard input read to its end is copied into TMPDIR under a name that
// says whose it is, readable by this user alone; a copy that goes on says so
// with its size; a stop signal while it is copied, or at any moment just
// after, leaves no copy behind; nor does a stream that is no sound.
TEST_F(Cli, StandardInputsCopyIsPrivateNamedAndAlwaysRemoved) {
  std::string tone = tone_wav("tone.wav", 22050);
  RunSetup piped;
  piped.in = Input{Input::PIPE, ""};
  signal(SIGPIPE, SIG_IGN);
  int to_input = -1;
  pid_t pid = spawn({"record", "--out", "s.wav", "--source", "-"}, piped, &to_input);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(write(to_input, tone.data(), 4096), 4096);
  ASSERT_TRUE(wait_while_running(pid, "the copy in TMPDIR", [&] { return !copies().empty(); }));
  std::set<std::string> in_temp = names_in(temp_);
  ASSERT_EQ(in_temp.size(), 1u);
  std::vector<std::string> names(in_temp.begin(), in_temp.end());
  std::regex pattern("zrn-host-stdin-" + std::to_string(pid) + "-[A-Za-z0-9]{6}\\.tmp");
  EXPECT_TRUE(std::regex_match(names[0], pattern)) << names[0];
  struct stat st;
  ASSERT_EQ(stat((temp_ / names[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The pipe stays open: the copy says it reads to the end, and its size.
  ASSERT_TRUE(wait_while_running(pid, "the line about the copy", [&] {
    return read_text(base_ / "stderr").find("standard input: 4096 bytes copied") !=
           std::string::npos;
  }));
  std::string err = read_text(base_ / "stderr");
  EXPECT_NE(err.find("reading standard input to its end (no --seconds) into " +
                     (temp_ / names[0]).string()),
            std::string::npos)
      << err;
  kill(pid, SIGINT);
  close(to_input);
  Outcome r = finish(pid);
  EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.err;
  EXPECT_NE(
      r.err.find("zrn-host: interrupted while standard input was copied; nothing was recorded\n"),
      std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_FALSE(fs::exists(at("s.wav")));

  // SIGINT sent at steps after the pipe's end: during the copy's last write,
  // its open, its removal or the recording. Wherever it lands, the status is
  // Ctrl-C's and no copy is left. The recording is slowed to 20 times its
  // length, so that a signal a loaded machine sends late still comes
  // before the report (after which one is let pass).
  for (int delay_us = 0; delay_us < 4000; delay_us += 250) {
    SCOPED_TRACE("SIGINT " + std::to_string(delay_us) + " us after the end");
    fs::remove(at("s.wav"));
    pid = spawn({"record", "--out", "s.wav", "--source", "-", "--speed", "0.05"}, piped,
                &to_input);
    ASSERT_GT(pid, 0);
    size_t written = 0;
    while (written < tone.size()) {
      ssize_t n = write(to_input, tone.data() + written, tone.size() - written);
      if (n <= 0) break;
      written += (size_t)n;
    }
    close(to_input);
    tool_run::signal_after(pid, SIGINT, std::chrono::microseconds(delay_us));
    r = finish(pid);
    EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.err;
    EXPECT_TRUE(fs::is_empty(temp_)) << *names_in(temp_).begin();
  }

  // Error paths: no sound in the stream, a stream cut short, an empty one.
  for (const std::string& bytes :
       {std::string("no sound at all, only words"), tone.substr(0, 44 + 100 * 4), std::string()}) {
    RunSetup s;
    s.in = Input{Input::PIPE, bytes};
    fs::remove(at("e.wav"));
    Outcome e = run({"record", "--out", "e.wav", "--source", "-", "--speed", "max"}, s);
    EXPECT_NE(e.exit_code, 0) << e.err;
    EXPECT_TRUE(fs::is_empty(temp_)) << e.err;
  }

  // A copy that cannot be kept (here past the file size limit, as a full
  // disk would) once its size has been said: the stream is not said to have
  // ended, only why the copy failed; the copy is removed.
  RunSetup limited = piped;
  limited.file_limit = 8192;
  fs::remove(at("s.wav"));
  pid = spawn({"record", "--out", "s.wav", "--source", "-"}, limited, &to_input);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(write(to_input, tone.data(), 4096), 4096);
  ASSERT_TRUE(wait_while_running(pid, "the line about the copy", [&] {
    return read_text(base_ / "stderr").find("standard input: 4096 bytes copied") !=
           std::string::npos;
  }));
  ASSERT_EQ(write(to_input, tone.data() + 4096, 8192), 8192);
  close(to_input);
  r = finish(pid);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("cannot keep standard input in "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("standard input ended"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_FALSE(fs::exists(at("s.wav")));
}

}  // namespace

namespace {

struct LevelCase {
  const char* name;
  Args args;                   // after record --out l.wav --speed max
  std::vector<double> peak;    // dBFS per channel, from the last update
  std::vector<uint64_t> clip;  // per channel; empty: as the report counts, above 0
  double bytes_per_second;     // of all drivers' files
};

// The level meter against signals of known peak: the last progress update
// of a --json run gives each channel's peak of the last second to within
// 0.05 dB and its samples beyond full scale, the same counts as the report
// of the run; the plain run's last line shows the same, rounded. Every
// update parses, its disk left agrees with the byte rate of the files.
TEST_F(Cli, LevelMeterReadsSignalsOfKnownPeak) {
  std::vector<uint64_t> full = square_wav("full.wav", 4000, 1.0);
  std::vector<uint64_t> over = square_wav("over.wav", 4000, 1.25);
  ASSERT_EQ(full, (std::vector<uint64_t>{2000, 0}));  // +1.0 is past the 16-bit scale, -1.0 not
  ASSERT_EQ(over, (std::vector<uint64_t>{4000, 0}));
  const LevelCase cases[] = {
      {"sine at -6 dB", {"--gain", "-6", "--seconds", "0.5"}, {-6.0, -6.0}, {0, 0}, 176400},
      {"sine at +6 dB clips", {"--gain", "6", "--seconds", "0.5"}, {6.0, 6.0}, {}, 176400},
      {"mono 8-bit on two drivers at -6 dB",
       {"--gain", "-6", "--seconds", "0.5", "--channels", "1", "--bits", "8", "--drivers", "2"},
       {-6.0},
       {0},
       88200},
      {"full-scale square", {"--source", "full.wav", "--gain", "0"}, {0.0, -6.02}, full, 32000},
      {"square beyond full scale",
       {"--source", "over.wav", "--gain", "0"},
       {1.94, -4.08},
       over,
       32000},
      {"silence",
       {"--source", "silence", "--seconds", "0.3"},
       {-INFINITY, -INFINITY},
       {0, 0},
       176400},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Args args{"record", "--out", "l.wav", "--speed", "max", "--force"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome text = run(args);
    ASSERT_EQ(text.exit_code, 0) << text.err;
    args.push_back("--json");
    Outcome as_json = run(args);
    ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
    json report = json::parse(as_json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << as_json.out;
    const json& file = report["files"][0];

    ProgressLines p = progress_lines(as_json.err);
    ASSERT_FALSE(p.updates.empty()) << as_json.err;
    for (const json& u : p.updates) expect_update_form(u, c.bytes_per_second, c.peak.size());
    const json& last = p.updates.back();
    EXPECT_DOUBLE_EQ(last["seconds"].get<double>(), file["seconds_mixed"].get<double>());
    EXPECT_EQ(last["frames_lost"], 0);
    std::string plain_peaks, plain_clips;
    for (size_t ch = 0; ch < c.peak.size(); ch++) {
      SCOPED_TRACE(ch);
      const json& db = last["peak_dbfs"][ch];
      if (std::isinf(c.peak[ch])) {
        EXPECT_TRUE(db.is_null()) << last;
      } else {
        ASSERT_TRUE(db.is_number()) << last;
        EXPECT_NEAR(db.get<double>(), c.peak[ch], 0.05) << last;
      }
      uint64_t clipped = last["clipped"][ch].get<uint64_t>();
      EXPECT_EQ(clipped, file["clipped"][ch].get<uint64_t>()) << last << "\n" << as_json.out;
      if (c.clip.empty())
        EXPECT_GT(clipped, 0u);
      else
        EXPECT_EQ(clipped, c.clip[ch]);
      plain_peaks += (ch ? "/" : "") +
                     (std::isinf(c.peak[ch]) ? std::string("-inf") : fixed(db.get<double>(), 1));
      plain_clips += (ch ? "/" : "") + std::to_string(clipped);
    }
    // The plain run's last line: the same facts.
    std::string end = text.err.substr(text.err.rfind("progress: "));
    EXPECT_EQ(end.rfind("progress: 100% ", 0), 0u) << text.err;
    EXPECT_NE(end.find(", peak " + plain_peaks + " dBFS, clipped " + plain_clips +
                       ", 0 frames lost, disk "),
              std::string::npos)
        << end;
  }
}

// With --json a program can follow a paced recording: one JSON object per
// line on standard error, the progress updates' seconds growing to the
// length, beside a start event and the losses and errors as events of their
// own. With --quiet there are none.
TEST_F(Cli, ProgressUpdatesFollowARecording) {
  Outcome r = run({"record", "--out", "f.wav", "--seconds", "2", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ProgressLines p = progress_lines(r.err);
  // The first look's and the end's, at least: a 2 s mix takes 2 s.
  ASSERT_GE(p.updates.size(), 2u) << r.err;
  double seconds = 0;
  for (const json& u : p.updates) {
    expect_update_form(u, 176400, 2);
    EXPECT_GE(u["seconds"].get<double>(), seconds) << r.err;
    seconds = u["seconds"].get<double>();
  }
  EXPECT_LT(p.updates.front()["seconds"].get<double>(), 2.0) << r.err;
  EXPECT_EQ(p.updates.back()["seconds"].get<double>(), 2.0) << r.err;
  EXPECT_EQ(p.updates.back()["total_seconds"].get<double>(), 2.0) << r.err;
  ASSERT_EQ(p.others.size(), 1u) << r.err;
  EXPECT_EQ(p.others[0]["event"], "start") << r.err;
  EXPECT_EQ(p.others[0]["file"], "f.wav") << r.err;
  EXPECT_EQ(p.others[0]["seconds"], 2.0) << r.err;
  EXPECT_EQ(p.others[0]["frames"], 88200) << r.err;
  EXPECT_EQ(p.others[0]["speed"], "1") << r.err;

  // A loss is said as it always is, beside the updates, which count it. The
  // writer held until the close: the ring overflows however slowly the
  // machine mixes.
  fs::remove(at("f.wav"));
  RunSetup held;
  held.env = {"ZRN_HOST_TEST_HOLD_WRITERS=1"};
  Outcome lost =
      run({"record", "--out", "f.wav", "--seconds", "12", "--speed", "1000", "--json"}, held);
  EXPECT_EQ(lost.exit_code, 3) << lost.err;
  p = progress_lines(lost.err);
  ASSERT_FALSE(p.updates.empty()) << lost.err;
  EXPECT_GT(p.updates.back()["frames_lost"].get<uint64_t>(), 0u) << lost.err;
  EXPECT_TRUE(tool_run::all_json_lines(lost.err));
  for (const json& line : p.others)
    EXPECT_TRUE(line["event"] == "start" || line["event"] == "loss") << line;
  std::vector<std::string> losses = tool_run::said_json(lost.err);
  ASSERT_FALSE(losses.empty()) << lost.err;
  EXPECT_EQ(losses[0].rfind("f.wav: ", 0), 0u) << losses[0];

  fs::remove(at("f.wav"));
  Outcome quiet = run({"record", "--out", "f.wav", "--seconds", "0.2", "--json", "--quiet"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// Without a terminal or --json a plain line comes every few seconds, with
// the same fields: in 4 s at real time, one at 3 s, before the last.
TEST_F(Cli, PlainProgressLinesComeEveryFewSeconds) {
  Outcome plain = run({"record", "--out", "f.wav", "--seconds", "4", "--gain", "-6"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  std::regex line(
      "progress: [0-9]+% [0-9.]+/4.00 s, peak -6.0/-6.0 dBFS, clipped 0/0, 0 frames lost, "
      "disk [0-9.]+[KMGTPE] free \\([0-9hms]+ at this rate\\)\n");
  std::vector<std::string> lines;
  for (std::sregex_iterator i(plain.err.begin(), plain.err.end(), line), e; i != e; ++i)
    lines.push_back(i->str());
  ASSERT_GE(lines.size(), 2u) << plain.err;
  EXPECT_EQ(lines.back().rfind("progress: 100% 4.00/4.00 s", 0), 0u) << plain.err;
  EXPECT_EQ(lines.front().find("progress: 100%"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find('{'), std::string::npos) << plain.err;
}

// The plain end line says how the mix ended: the whole, or where it ended
// by itself short of one (an open-ended take whose source ended, or that
// reached its most), or where a stop came.
TEST_F(Cli, PlainProgressEndSaysHowTheMixEnded) {
  // 0.5 s at 22050 Hz, which no whole number of passes makes.
  std::string tone = tone_wav("tone.wav", 11025);
  struct Case {
    const char* name;
    Args args;  // after record --out e.wav --speed max
    std::vector<std::string> env;
    bool piped;       // tone.wav on standard input
    const char* end;  // how the last progress line begins
  } cases[] = {
      {"a length, mixed whole", {"--seconds", "0.5"}, {}, false, "progress: 100% 0.50/0.50 s"},
      {"until stopped, its source ended", {"--seconds", "0", "--source", "-"}, {}, true,
       "progress: ended at 0.50 s"},
      {"until stopped, at its most",
       {"--seconds", "0", "--split", "0.1"},
       {"ZRN_HOST_TEST_MOST_PARTS=2"},
       false,
       "progress: ended at 0.20 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : tool_run::names_in(work_))
      if (name != "tone.wav") fs::remove(work_ / name);
    Args args = {"record", "--out", "e.wav", "--speed", "max"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunSetup setup;
    setup.env = c.env;
    if (c.piped) setup.in = Input{Input::PIPE, tone};
    Outcome r = run(args, setup);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    size_t last = r.err.rfind("progress: ");
    ASSERT_NE(last, std::string::npos) << r.err;
    EXPECT_EQ(r.err.compare(last, strlen(c.end), c.end), 0) << r.err;
    EXPECT_EQ(r.err.find("progress: ", r.err.find("progress: ") + 1), std::string::npos)
        << "one progress line at most: " << r.err;
  }
}

}  // namespace
