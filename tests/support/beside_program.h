// Where a test finds a program or a module of the build: beside its own
// program, in the build's bin folder, where everything that runs together
// lands. Looked up when the test runs rather than compiled in, so that the
// test's object names no build folder and a clone in another folder takes it
// from the compiler cache. capture_test_path (tests/CMakeLists.txt) defines a
// test's CAPTURE_FILTER_PATH, ZRN_HOST_PATH, ... as a call of it.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

// The path of the file `name` in this program's folder, kept for the life of
// the process; `name` itself when the program's own path cannot be read (the
// load or run that follows then fails and says so).
inline const char* beside_this_program(const char* name) {
  static std::mutex lock;
  static std::map<std::string, std::string> paths;  // by name; nodes never move
  std::lock_guard<std::mutex> hold(lock);
  std::string& path = paths[name];
  if (path.empty()) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    std::string program(self, n > 0 && n < (ssize_t)sizeof self ? (size_t)n : 0);
    size_t slash = program.rfind('/');
    path = slash == std::string::npos ? name : program.substr(0, slash + 1) + name;
  }
  return path.c_str();
}
