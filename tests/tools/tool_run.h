// Runs the built zrn-host as a subprocess in a folder of its own, its
// standard output and error caught in files beside that folder, its standard
// input from /dev/null, a file, or a pipe the test writes; its environment,
// file size limit and standard output set up as a test asks. Native only: it
// spawns with fork and exec.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/wait_for_state.h"
#include <thread>
#include <vector>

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

// A working folder per test, removed afterwards.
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
  void TearDown() override { fs::remove_all(base_); }

  // Starts the program as `setup` says, with TMPDIR set to the test's folder
  // so that temporary files land there. The caught standard output is emptied
  // first, so that one sent elsewhere reads as "". With a PIPE input the
  // pipe's writing end goes to `*to_input` for the caller to write and close
  // (`setup.in.text` is not written here). -1 when it cannot start.
  pid_t spawn(const Args& args, const RunSetup& setup = RunSetup{}, int* to_input = nullptr) {
    fs::path out = base_ / "stdout", err = base_ / "stderr";
    write_bytes(out, "");
    int fds[2] = {-1, -1};
    if (setup.in.kind == Input::PIPE && pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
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
      exec_tool(args);
    }
    if (fds[0] >= 0) close(fds[0]);
    if (pid < 0 && fds[1] >= 0) close(fds[1]);
    if (pid < 0) return -1;
    if (to_input)
      *to_input = fds[1];
    else if (fds[1] >= 0)
      close(fds[1]);
    return pid;
  }

  Outcome finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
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

  std::string at(const std::string& name) const { return (work_ / name).string(); }

  fs::path base_, work_, temp_;
};

// The value of `key` in "key: value" lines, or "" when there is none.
inline std::string value_of(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return "";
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

inline size_t count_lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Waits until a recording's file at `path` holds its whole 44-byte header:
// from then on the filter holds the file's lock.
inline ::testing::AssertionResult wait_for_header(const fs::path& path) {
  return wait_state::wait_for("the recording's header in " + path.string(),
                              [&] { return read_text(path).size() >= 44; });
}

}  // namespace tool_run
