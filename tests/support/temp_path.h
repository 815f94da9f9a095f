// Names for the files and folders a test makes, in the tests' temporary
// folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

// A path of this process's own: the running test's name (when a test runs),
// `tag` and the process id, then `suffix`. Two tests, or the same test in two
// processes run side by side, never share one.
inline std::string test_temp_path(const std::string& tag, const char* suffix = ".wav") {
  std::string test;
  if (const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info())
    test = std::string(t->test_suite_name()) + "." + t->name() + "_";
  for (char& c : test)
    if (c == '/') c = '_';  // parameterised tests' names hold slashes
  return std::string(::testing::TempDir()) + test + tag + "_" + std::to_string(getpid()) + suffix;
}
