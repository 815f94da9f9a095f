// The tool tests' one toolkit. Runs the built zrn-host as a subprocess in a
// folder of its own, its standard output and error caught in files beside
// that folder, its standard input from /dev/null, a file, or a pipe the test
// writes; its environment, file size limit and standard output set up as a
// test asks. Reads what the program says (its key: value report, its lines
// on standard error), lists folders, and waits for a recording's states (its
// start line, its header, frames in its file, its end) on the suite's one
// wait, never on a pause of its own. Native only: it spawns with fork and exec.
#pragma once

#include <ctype.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/wait_for_state.h"

namespace tool_run {

namespace fs = std::filesystem;

typedef std::vector<std::string> Args;

struct Outcome {
  int exit_code;  // 128 + the signal when one ended it
  std::string out;
  std::string err;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// ---- What the program says ----

// Every piece of `text` that `end` ends, in order, without it (the last
// piece may lack it): its lines by default.
inline std::vector<std::string> lines_of(const std::string& text, char end = '\n') {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line, end)) lines.push_back(line);
  return lines;
}

// Whether `text` holds `line` as one of its lines, whole.
inline bool has_line(const std::string& text, const std::string& line) {
  std::vector<std::string> lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

typedef std::vector<std::pair<std::string, std::string>> Lines;

// Every "key: value" line of `text`, in order; other lines are passed over.
inline Lines key_values(const std::string& text) {
  Lines lines;
  for (const std::string& line : lines_of(text)) {
    size_t colon = line.find(": ");
    if (colon != std::string::npos)
      lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return lines;
}

// Every value of `key` in "key: value" lines, in order.
inline std::vector<std::string> values_of(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  for (const auto& [k, v] : key_values(text))
    if (k == key) values.push_back(v);
  return values;
}

// The value of `key` in "key: value" lines, or "" when there is none.
inline std::string value_of(const std::string& text, const std::string& key) {
  std::vector<std::string> values = values_of(text, key);
  return values.empty() ? "" : values.front();
}

// One block of a report, by key.
typedef std::map<std::string, std::string> Block;

// A report: the lines before the first block, then a block per file (each
// opened by "file:") and, after a recording joined its parts, a block per
// joined file (each opened by "joined:").
struct Report {
  Block top;
  std::vector<Block> files;
  std::vector<Block> joined;
};

inline Report parse_report(const std::string& text) {
  Report r;
  Block* current = &r.top;
  for (const auto& [key, value] : key_values(text)) {
    if (key == "file") current = &r.files.emplace_back();
    if (key == "joined") current = &r.joined.emplace_back();
    (*current)[key] = value;
  }
  return r;
}

// The block's value of `key`, or "" when it has none.
inline std::string field(const Block& b, const std::string& key) {
  auto it = b.find(key);
  return it == b.end() ? "" : it->second;
}

// The block's value of `key` as a whole number; UINT64_MAX when it has none
// or the value is no whole number, so that it equals no count.
inline uint64_t whole(const Block& b, const std::string& key) {
  auto it = b.find(key);
  if (it == b.end() || it->second.empty() || !isdigit((unsigned char)it->second[0]))
    return UINT64_MAX;
  char* end = nullptr;
  unsigned long long v = strtoull(it->second.c_str(), &end, 10);
  return *end ? UINT64_MAX : (uint64_t)v;
}

// The lines the tool itself says on standard error (errors and losses), in
// order, "zrn-host: " taken off; the progress lines are left out.
inline std::vector<std::string> said(const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(err))
    if (line.rfind("zrn-host: ", 0) == 0) lines.push_back(line.substr(10));
  return lines;
}

inline size_t count_lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// The names of a split recording's parts 1 to `count`: "STEM.001.wav", ...
inline std::vector<std::string> part_names(const std::string& stem, int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; i++) {
    char n[16];
    snprintf(n, sizeof n, ".%03d.wav", i);
    names.push_back(stem + n);
  }
  return names;
}

// ---- Folders ----

// The names in `folder`; none when it cannot be read.
inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, error))
    names.insert(e.path().filename().string());
  return names;
}

// What `folder` holds, name by name: a link as "-> TARGET", a FIFO as
// "fifo", anything else as its bytes.
inline std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : names_in(folder)) {
    fs::path p = folder / name;
    fs::file_status st = fs::symlink_status(p);
    files[name] = fs::is_symlink(st) ? "-> " + fs::read_symlink(p).string()
                  : fs::is_fifo(st)  ? "fifo"
                                     : read_text(p);
  }
  return files;
}

// Removes everything in `folder`, which stays.
inline void empty_folder(const fs::path& folder) {
  for (const std::string& name : names_in(folder)) fs::remove_all(folder / name);
}

// ---- States, each waited for on the suite's one wait ----

// Whether the process has ended, without reaping it: its status stays for
// finish(). A process that is not this program's child counts as ended.
inline bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

// Waits until the file at `path` holds at least `bytes` bytes.
inline ::testing::AssertionResult wait_for_size(const fs::path& path, uint64_t bytes,
                                                const std::string& state) {
  return wait_state::wait_for(state, [&] {
    std::error_code error;
    uintmax_t size = fs::file_size(path, error);
    return !error && size >= bytes;
  });
}

// Waits until a recording's file at `path` holds its whole 44-byte header:
// from then on the filter holds the file's lock.
inline ::testing::AssertionResult wait_for_header(const fs::path& path) {
  return wait_for_size(path, 44, "the recording's header in " + path.string());
}

// Waits until a recording's file at `path` holds `frames` frames of
// `frame_bytes` after its 44-byte header: mixed, and written by the writer.
inline ::testing::AssertionResult wait_for_frames(const fs::path& path, uint64_t frames,
                                                  uint32_t frame_bytes) {
  return wait_for_size(
      path, 44 + frames * frame_bytes,
      path.string() + " holding " + std::to_string(frames) + " frame(s) after its 44-byte header");
}

// Stops the whole process (SIGSTOP: every thread, the mixer and the writers
// alike) for `stopped`, then lets it go on: a process that did not run for a
// while, as after Ctrl-Z or a suspended machine. The stop is the fault itself.
inline void stop_for(pid_t pid, std::chrono::milliseconds stopped) {
  kill(pid, SIGSTOP);
  std::this_thread::sleep_for(stopped);
  kill(pid, SIGCONT);
}

// Starves the running process until it ends: it runs for `run` at a time,
// then is stopped for `stopped`, again and again. Each stop is as long as
// `stopped` at least, each run as long as `run` and the test's own wake-up.
inline ::testing::AssertionResult starve_until_end(
    pid_t pid, std::chrono::milliseconds run, std::chrono::milliseconds stopped,
    std::chrono::milliseconds deadline = wait_state::k_deadline) {
  return wait_state::wait_for(
      "the end of the starved process",
      [&] {
        std::this_thread::sleep_for(run);
        if (has_ended(pid)) return true;
        stop_for(pid, stopped);
        return false;
      },
      std::chrono::milliseconds(0), deadline);
}

// Sends `sig` to the process `delay` from now: a fault put at a moment that
// the test sweeps.
inline void signal_after(pid_t pid, int sig, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  kill(pid, sig);
}

// ---- Running the program ----

// Where the program's standard input comes from.
struct Input {
  enum Kind { NOTHING, FILE_AT, PIPE } kind = NOTHING;
  std::string text;  // FILE_AT: the path; PIPE: the bytes run() writes, then the pipe closed
};

// How a run's process is set up beyond its arguments.
struct RunSetup {
  std::vector<std::string> env;                          // "NAME=value", added to the environment
  rlim_t file_limit = 0;                                 // RLIMIT_FSIZE in bytes; 0 leaves it
  enum { TO_FILE, TO_FULL_DISK, CLOSED } out = TO_FILE;  // standard output
  Input in;                                              // standard input
  rlim_t open_limit = 0;  // RLIMIT_NOFILE, soft and hard (as `ulimit -n`); 0 leaves it
  std::vector<std::string> program;  // the program and its first arguments; empty: zrn-host
};

// 128 + the signal when one ended the process, else its exit status.
inline int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child process: becomes the program with `args`; 127 when it cannot.
[[noreturn]] inline void exec_tool(const Args& args) {
  std::vector<char*> argv{(char*)ZRN_HOST_PATH};
  for (const std::string& a : args) argv.push_back((char*)a.c_str());
  argv.push_back(nullptr);
  execv(ZRN_HOST_PATH, argv.data());
  _exit(127);
}

// A table's row name as a test's name: each run of characters other than
// letters and digits becomes one '_' ("x1, stopped 3 s": "x1_stopped_3_s").
inline std::string case_name(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (isalnum((unsigned char)c))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// For INSTANTIATE_TEST_SUITE_P over rows that have a `name`.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return case_name(info.param.name);
  }
};

// A working folder per test, removed afterwards, and every program it
// started and did not finish ended with it.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    base_ = fs::path(::testing::TempDir()) /
            ("zrn_tool_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    work_ = base_ / "work";
    temp_ = base_ / "temp";
    fs::remove_all(base_);
    fs::create_directories(work_);
    fs::create_directories(temp_);
  }
  void TearDown() override {
    // A test that failed half-way leaves no recording running (a stopped
    // one included: SIGKILL ends it too).
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    running_.clear();
    fs::remove_all(base_);
  }

  // Starts the program as `setup` says, with TMPDIR set to the test's folder
  // so that temporary files land there. The caught standard output and error
  // are emptied first, so that one sent elsewhere reads as "" and a wait on
  // them never reads the run before's. With a PIPE input the pipe's writing
  // end goes to `*to_input` for the caller to write and close
  // (`setup.in.text` is not written here). -1 when it cannot start.
  pid_t spawn(const Args& args, const RunSetup& setup = RunSetup{}, int* to_input = nullptr) {
    fs::path out = base_ / "stdout", err = base_ / "stderr";
    write_bytes(out, "");
    write_bytes(err, "");
    int fds[2] = {-1, -1};
    if (setup.in.kind == Input::PIPE && pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      // A process group of its own, whose one link outside is this test: a
      // stopped member of the test's own group would get the kernel's
      // SIGHUP, then SIGCONT, the moment that group lost its last link
      // outside, as it does when the shell that started a background ctest
      // exits. The stop is then cut short and the program ends by SIGHUP.
      setpgid(0, 0);
      if (chdir(work_.c_str()) != 0) _exit(127);
      const char* out_path = setup.out == RunSetup::TO_FULL_DISK ? "/dev/full" : out.c_str();
      const char* in_path = setup.in.kind == Input::FILE_AT ? setup.in.text.c_str() : "/dev/null";
      int o = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = fds[0] >= 0 ? fds[0] : open(in_path, O_RDONLY);
      if (o < 0 || e < 0 || in < 0) _exit(127);
      // The writing end stays with the test alone, so the program sees the
      // end of its input when the test closes it.
      if (fds[1] >= 0) close(fds[1]);
      dup2(o, 1);
      dup2(e, 2);
      dup2(in, 0);
      if (setup.out == RunSetup::CLOSED) close(1);
      signal(SIGPIPE, SIG_DFL);
      setenv("TMPDIR", temp_.c_str(), 1);
      for (const std::string& v : setup.env) putenv((char*)v.c_str());
      if (setup.file_limit) {
        struct rlimit limit = {setup.file_limit, setup.file_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      }
      if (setup.open_limit) {
        // Only the standard streams are the program's to count against it,
        // not what the test process happened to leave open.
        close_range(3, ~0u, 0);
        struct rlimit limit = {setup.open_limit, setup.open_limit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
      }
      if (!setup.program.empty()) {
        std::vector<char*> argv;
        for (const std::string& a : setup.program) argv.push_back((char*)a.c_str());
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
      }
      exec_tool(args);
    }
    if (fds[0] >= 0) close(fds[0]);
    if (pid < 0 && fds[1] >= 0) close(fds[1]);
    if (pid < 0) return -1;
    running_.push_back(pid);
    if (to_input)
      *to_input = fds[1];
    else if (fds[1] >= 0)
      close(fds[1]);
    return pid;
  }

  // Waits for the process to end; its status and what it wrote.
  Outcome finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
    Outcome r;
    r.exit_code = exit_code_of(status);
    r.out = read_text(base_ / "stdout");
    r.err = read_text(base_ / "stderr");
    return r;
  }

  Outcome run(const Args& args, const RunSetup& setup = RunSetup{}) {
    // SIGPIPE would end this test program when the tool stops reading early.
    signal(SIGPIPE, SIG_IGN);
    int to_input = -1;
    pid_t pid = spawn(args, setup, &to_input);
    if (pid < 0) return Outcome{-1, "", "cannot start the program"};
    const char* p = setup.in.text.data();
    size_t left = to_input >= 0 ? setup.in.text.size() : 0;
    while (left > 0) {
      ssize_t n = write(to_input, p, left);
      if (n <= 0) break;  // the tool stopped reading
      p += n;
      left -= (size_t)n;
    }
    if (to_input >= 0) close(to_input);
    return finish(pid);
  }

  // Waits while the program runs until `reached` holds: a failure that names
  // `state`, with what the program said on standard error, when it ends
  // first or the state never comes.
  ::testing::AssertionResult wait_while_running(pid_t pid, const std::string& state,
                                                const std::function<bool()>& reached) {
    bool ended = false;
    ::testing::AssertionResult came = wait_state::wait_for(state, [&] {
      if (reached()) return true;
      ended = has_ended(pid);
      return ended;
    });
    if (ended)
      return ::testing::AssertionFailure()
             << "zrn-host ended before " << state << ": " << read_text(base_ / "stderr");
    if (!came) came << "\n" << read_text(base_ / "stderr");
    return came;
  }

  // Spawns a recording and waits for its start line, which comes once every
  // driver's first file is open and just before the mix starts; -1, the test
  // failed naming why, when it ends first or the line never comes.
  pid_t spawn_recording(const Args& args, const RunSetup& setup = RunSetup{}) {
    pid_t pid = spawn(args, setup);
    if (pid < 0) {
      ADD_FAILURE() << "cannot start zrn-host";
      return -1;
    }
    ::testing::AssertionResult started = wait_while_running(
        pid, "the start line 'recording:' on standard error",
        [&] { return read_text(base_ / "stderr").find("recording:") != std::string::npos; });
    if (!started) {
      ADD_FAILURE() << started.message();
      return -1;
    }
    return pid;
  }

  std::string at(const std::string& name) const { return (work_ / name).string(); }

  fs::path base_, work_, temp_;
  std::vector<pid_t> running_;  // spawned and not yet finished
};

}  // namespace tool_run
