// For a test that opens a FIFO with no reader and expects the open to fail at
// once: should the open block instead (it would wait for a reader for ever),
// the watch opens a reader after a while, which lets the open go on, and says
// so. The test then fails rather than hanging until ctest's time-out.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/wait_for_state.h"

class FifoWatch {
 public:
  explicit FifoWatch(const std::string& fifo) : thread_([this, fifo] { watch(fifo); }) {}
  ~FifoWatch() { finish(); }

  // Call once the open has returned. True when the watch had to let it go.
  bool finish() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    done_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  void watch(const std::string& fifo) {
    std::unique_lock<std::mutex> hold(lock_);
    // Only a blocked open waits this long; one that works returns at once.
    if (done_changed_.wait_for(hold, wait_state::k_deadline, [this] { return done_; })) return;
    rescued_ = true;
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    done_changed_.wait(hold, [this] { return done_; });
    if (reader >= 0) close(reader);
  }

  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;  // last: it starts once the fields above exist
};
