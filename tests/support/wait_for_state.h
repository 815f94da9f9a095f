// Waiting for a state, never for a time. The suite runs on shared machines,
// under sanitizers, and in CI on two loaded cores, where any fixed pause can
// pass before the program under test has done anything at all. A test that
// needs a state (a file grown, a line printed, a thread parked) polls for it;
// the deadline is one that only a real hang reaches, and a failure names the
// state that never came.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace wait_state {

// Far beyond any machine's scheduling, however loaded: only a hang reaches it.
constexpr std::chrono::seconds k_deadline{60};

// Any thread. Polls `reached` every `pace` until it holds, or until `deadline`
// has passed; success, or a failure that says `state` never came.
inline ::testing::AssertionResult wait_for(
    const std::string& state, const std::function<bool()>& reached,
    std::chrono::milliseconds pace = std::chrono::milliseconds(5),
    std::chrono::milliseconds deadline = k_deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > end)
      return ::testing::AssertionFailure()
             << "never came within " << deadline.count() << " ms: " << state;
    std::this_thread::sleep_for(pace);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace wait_state
