// The writer thread, started as open starts it: it drains the ring into the
// file while the mixer keeps adding samples, stays idle while capture is not
// active, and ends as soon as its stop event is set. Where a test needs the
// thread in its wait, or woken, the kernel stand-in holds its time-outs, gives
// the wake-ups and counts them. Deadlines are generous bounds against a
// hang, never a measure of speed.
// Runs natively only: libsndfile and the kernel stand-in's fault hooks.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture_fixture.h"
#include "provider/provider.h"
#include "support/index_signal.h"
#include "support/wait_for_state.h"

namespace {

const uint32_t R = CAPTURE_RING_BYTES;
// Far beyond any machine's scheduling, however loaded.
const DWORD k_bound_ms =
    (DWORD)std::chrono::duration_cast<std::chrono::milliseconds>(wait_state::k_deadline).count();

// Polls `done` until it holds or the bound passes.
bool within_bound(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_bound_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(5);
  }
  return true;
}

uint64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
}

class WriterThread : public CaptureTest {
 protected:
  void start(CaptureDriver* d) {
    d->stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(d->stop_event, nullptr);
    d->thread = CreateThread(nullptr, 0, capture_io_thread, d, 0, nullptr);
    ASSERT_NE(d->thread, nullptr);
  }
  // Sets the stop event and expects the thread to end within the bound.
  void stop(CaptureDriver* d) {
    if (!d->thread) return;
    SetEvent(d->stop_event);
    EXPECT_EQ(WaitForSingleObject(d->thread, k_bound_ms), WAIT_OBJECT_0);
    waits_after_stop_ = waits(d);
    CloseHandle(d->thread);
    CloseHandle(d->stop_event);
    d->thread = d->stop_event = nullptr;
  }
  // The waits on the stop event so far: the writer's, and only its.
  static KernelWaitStats waits(const CaptureDriver* d) {
    KernelWaitStats w{};
    EXPECT_TRUE(kernel_wait_stats(d->stop_event, &w));
    return w;
  }
  // Gives the held thread its `nth` time-out and returns once it is back in
  // its wait: whatever that wake-up does is done by then.
  void wake_once(CaptureDriver* d, uint32_t nth) {
    kernel_expire_wait(d->stop_event);
    bool back = within_bound([&] {
      KernelWaitStats w = waits(d);
      return w.timed_out == nth && w.waiting == 1;
    });
    EXPECT_TRUE(back) << "wake-up " << nth << " never came back to the wait";
  }
  void TearDown() override {
    kernel_hold_timeouts(0);
    for (CaptureDriver* d : drivers_) stop(d);
    log_.stop();
    CaptureTest::TearDown();
  }
  WriteLog log_;
  KernelWaitStats waits_after_stop_{};
};

// Three times the ring's size goes through it: the mixer can only finish if
// the thread drains while it runs. It waits for room, so nothing is dropped
// and the file must hold every sample, which libsndfile reads back.
TEST_F(WriterThread, DrainsIntoTheFileWhileSamplesKeepArriving) {
  CaptureDriver* d = capture_new(FORMAT_16BIT | FORMAT_STEREO, 44100);
  const uint32_t block_samples = 1024, blocks = 3 * R / (2 * block_samples);
  std::vector<int32_t> block(block_samples);
  d->build_buffer = block.data();
  d->build_bytes = block_samples * 4;
  start(d);
  std::atomic<bool> mixer_ok{true};
  std::thread mixer([&] {
    auto deadline = std::chrono::steady_clock::now() + wait_state::k_deadline;
    for (uint32_t b = 0; b < blocks; b++) {
      while (ring_free_bytes(d, ring_load_acquire(&d->read_pos), d->write_pos) <
             2 * block_samples) {
        if (std::chrono::steady_clock::now() > deadline) {
          mixer_ok = false;
          return;
        }
        Sleep(1);
      }
      for (uint32_t i = 0; i < block_samples; i++)
        block[i] = index_sample((uint64_t)b * block_samples + i);
      FLT_postmix_process(d);
    }
  });
  mixer.join();
  ASSERT_TRUE(mixer_ok) << "the ring was never drained";
  const uint64_t total = (uint64_t)blocks * block_samples * 2;
  EXPECT_TRUE(within_bound([&] { return file_size(path_of(d)) == WAVE_HEADER_BYTES + total; }))
      << "file has " << file_size(path_of(d)) << " bytes";
  stop(d);
  EXPECT_EQ(d->data_bytes, total);
  close_file(d);

  SF_INFO info{};
  SNDFILE* sf = sf_open(path_of(d).c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ((uint64_t)info.frames * 2, total / 2);
  std::vector<short> samples(total / 2);
  EXPECT_EQ(sf_read_short(sf, samples.data(), (sf_count_t)samples.size()),
            (sf_count_t)samples.size());
  sf_close(sf);
  for (size_t i = 0; i < samples.size(); i++)
    ASSERT_EQ(samples[i], ref_sample16(index_sample(i))) << "sample " << i;
}

// Its waits never time out here: once the thread is in its first wait, only
// the stop event can end that wait. It must end the thread at once: the one
// wait ends by the event, and the thread makes no other wait and no write.
TEST_F(WriterThread, EndsAtOnceWhenStoppedWhileWaiting) {
  CaptureDriver* d = capture_new(FORMAT_16BIT, 22050);
  ring_put_waiting(d, 0, 5000, 3);
  uint8_t* rp = d->read_pos;
  kernel_hold_timeouts(1);
  log_.start();
  start(d);
  ASSERT_TRUE(within_bound([&] { return waits(d).waiting == 1; })) << "it never began its wait";
  SetEvent(d->stop_event);
  ASSERT_EQ(WaitForSingleObject(d->thread, k_bound_ms), WAIT_OBJECT_0);
  KernelWaitStats w = waits(d);
  EXPECT_EQ(w.signalled, 1u);
  EXPECT_EQ(w.timed_out, 0u);
  EXPECT_EQ(w.waiting, 0u);
  stop(d);
  EXPECT_EQ(log_.count(), 0u);
  EXPECT_EQ(d->read_pos, rp);
  EXPECT_EQ(d->data_bytes, 0u);
}

// Stopped while it flushes: that flush completes, with its header, and the
// next wait ends the thread.
TEST_F(WriterThread, StopDuringAFlushFinishesThatFlush) {
  CaptureDriver* d = capture_new(FORMAT_16BIT, 22050);
  std::vector<uint8_t> waiting = ring_put_waiting(d, 0, 100 * 1024, 4);
  log_.during = [d](uint32_t index, uint32_t) {
    if (index == 0) SetEvent(d->stop_event);
  };
  log_.start();
  kernel_hold_timeouts(1);
  start(d);
  kernel_expire_wait(d->stop_event);  // its first wake-up, at once
  EXPECT_EQ(WaitForSingleObject(d->thread, k_bound_ms), WAIT_OBJECT_0);
  KernelWaitStats w = waits(d);
  EXPECT_EQ(w.timed_out, 1u);
  EXPECT_EQ(w.signalled, 1u);
  log_.stop();
  EXPECT_EQ(log_.sizes, (std::vector<uint32_t>{0x8000, 0x8000, 0x8000, 4096, WAVE_HEADER_BYTES}));
  EXPECT_EQ(d->read_pos, d->write_pos);
  stop(d);
  close_file(d);
  expect_capture_file(d, waiting);
}

// With `active` 0 the thread wakes and waits again, writing nothing; once
// `active` is 1 its next wake-up drains the ring. The wake-ups are the test's
// own: each time-out is given by the kernel stand-in, and counted back in
// the wait before the test looks.
TEST_F(WriterThread, FlushesNothingWhileInactive) {
  CaptureDriver* d = capture_new(0, 8000);
  d->active = 0;
  std::vector<uint8_t> waiting = ring_put_waiting(d, R - 1000, 3000, 5);
  uint8_t* rp = d->read_pos;
  kernel_hold_timeouts(1);
  log_.start();
  start(d);
  for (uint32_t wake = 1; wake <= 3; wake++) {
    SCOPED_TRACE(wake);
    wake_once(d, wake);
    EXPECT_EQ(log_.count(), 0u);
    EXPECT_EQ(ring_load_acquire(&d->read_pos), rp);
  }
  active_store_release(&d->active, 1);
  wake_once(d, 4);
  EXPECT_EQ(ring_load_acquire(&d->read_pos), d->write_pos);
  stop(d);
  EXPECT_EQ(waits_after_stop_.timed_out, 4u) << "a wake-up the test did not give";
  close_file(d);
  expect_capture_file(d, waiting);
}

}  // namespace
