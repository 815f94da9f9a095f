// Runs the built zrn-host as a subprocess in a folder of its own, its
// standard output and error caught in files beside that folder, its standard
// input from /dev/null, a file, or a pipe the test writes. Native only: it
// spawns with fork and exec.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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
  std::string text;  // FILE_AT: the path; PIPE: the bytes written, then the pipe closed
};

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

  // Starts the program with `in` as its standard input (-1: /dev/null) and
  // TMPDIR set to the test's folder, so that temporary files land there.
  pid_t spawn(const Args& args, int in = -1, int close_in_child = -1) {
    fs::path out = base_ / "stdout", err = base_ / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(work_.c_str()) != 0) _exit(127);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0) in = open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || in < 0) _exit(127);
      if (close_in_child >= 0) close(close_in_child);
      dup2(o, 1);
      dup2(e, 2);
      dup2(in, 0);
      signal(SIGPIPE, SIG_DFL);
      setenv("TMPDIR", temp_.c_str(), 1);
      std::vector<char*> argv{(char*)ZRN_HOST_PATH};
      for (const std::string& a : args) argv.push_back((char*)a.c_str());
      argv.push_back(nullptr);
      execv(ZRN_HOST_PATH, argv.data());
      _exit(127);
    }
    return pid;
  }

  Outcome finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_text(base_ / "stdout");
    r.err = read_text(base_ / "stderr");
    return r;
  }

  Outcome run(const Args& args, const Input& input = Input()) {
    // SIGPIPE would end this test program when the tool stops reading early.
    signal(SIGPIPE, SIG_IGN);
    if (input.kind != Input::PIPE) {
      int in = input.kind == Input::FILE_AT ? open(input.text.c_str(), O_RDONLY) : -1;
      pid_t pid = spawn(args, in);
      if (in >= 0) close(in);
      return finish(pid);
    }
    int fds[2];
    if (pipe(fds) != 0) return Outcome{-1, "", "pipe failed"};
    pid_t pid = spawn(args, fds[0], fds[1]);
    close(fds[0]);
    const char* p = input.text.data();
    size_t left = input.text.size();
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) break;  // the tool stopped reading
      p += n;
      left -= (size_t)n;
    }
    close(fds[1]);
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

inline size_t count_lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace tool_run
