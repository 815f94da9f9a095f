// The capture core's file and thread tests: a real output file through the
// kernel stand-in, a recorder of the file writes, and a fixture that proves
// no handle or thread is left. Native only: it drives the Linux kernel
// stand-in's fault hooks.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "capture/capture_io.h"
#include "capture/wave_header.h"
#include "platform/kernel_faults.h"
#include "ring_fixture.h"
#include "support/file_bytes.h"
#include "support/temp_path.h"
#include "support/wave_fields.h"

// Every WriteFile the kernel stand-in sees, in order, and an optional action
// run inside the write (before it happens), so a test can act mid-flush.
struct WriteLog {
  std::mutex lock;
  std::vector<void*> files;
  std::vector<uint32_t> sizes;
  std::function<void(uint32_t index, uint32_t bytes)> during;

  static void hook(void* context, void* file, uint32_t bytes) {
    WriteLog* log = (WriteLog*)context;
    uint32_t index;
    {
      std::lock_guard<std::mutex> g(log->lock);
      index = (uint32_t)log->sizes.size();
      log->files.push_back(file);
      log->sizes.push_back(bytes);
    }
    if (log->during) log->during(index, bytes);
  }
  void start() { kernel_set_write_hook(hook, this); }
  void stop() { kernel_set_write_hook(nullptr, nullptr); }
  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return sizes.size();
  }
};

// Resets the kernel's faults and checks at the end that every handle and
// thread a test made is gone. Records made with capture_new() get a real
// file with its header, as open leaves them; TearDown closes and removes it.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_fault_reset();
    handles_ = kernel_live_handles();
    threads_ = kernel_live_threads();
  }
  void TearDown() override {
    kernel_fault_reset();
    for (CaptureDriver* d : drivers_) {
      if (d->file) CloseHandle(d->file);
      test_driver_free(d);
    }
    for (const std::string& p : paths_) unlink(p.c_str());
    EXPECT_EQ(kernel_live_handles(), handles_);
    EXPECT_EQ(kernel_live_threads(), threads_);
  }

  CaptureDriver* capture_new(uint32_t flags, int32_t rate, const std::string& tag = "out") {
    CaptureDriver* d = test_driver_new(flags, rate);
    drivers_.push_back(d);
    paths_.push_back(test_temp_path(tag));
    d->file = CreateFileA(paths_.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(d->file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(write_wave_header(d));
    d->active = 1;
    return d;
  }
  const std::string& path_of(const CaptureDriver* d) {
    for (size_t i = 0; i < drivers_.size(); i++)
      if (drivers_[i] == d) return paths_[i];
    return paths_.front();
  }
  // The closed file holds the header and then exactly `samples`, and the
  // header, its sizes included, agrees with the format, the file and data_bytes.
  void expect_capture_file(const CaptureDriver* d, const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> bytes = read_file_bytes(path_of(d).c_str());
    ASSERT_EQ(bytes.size(), WAVE_HEADER_BYTES + samples.size());
    EXPECT_EQ(d->data_bytes, samples.size());
    EXPECT_EQ(wave_header_mismatch(
                  bytes.data(), bytes.size(),
                  wave_fields(d->format_flags, d->sample_rate, (uint32_t)samples.size())),
              "");
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), bytes.begin() + WAVE_HEADER_BYTES));
  }
  // Closes the record's file, as close would after its final header.
  void close_file(CaptureDriver* d) {
    CloseHandle(d->file);
    d->file = nullptr;
  }

  std::vector<CaptureDriver*> drivers_;
  std::vector<std::string> paths_;
  int32_t handles_ = 0;
  int32_t threads_ = 0;
};
