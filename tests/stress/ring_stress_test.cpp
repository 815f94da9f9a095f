// The flush lock and the ring on their own, with more threads and more
// interleavings than a recording makes; meant to be run under ThreadSanitizer
// as well as natively.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "capture/capture_fixture.h"
#include "provider/provider.h"
#include "stress/stress_code.h"

namespace {

// ---- the flush lock ----

// Touched only inside WriteFile, which a flush calls only while it holds
// g_flush_lock: a plain counter, read and written back with a yield between,
// so that two flushes inside the lock at once would lose a count (and
// ThreadSanitizer would see the race).
uint64_t g_writes_inside_lock;

void count_write_inside_lock(void*, void*, uint32_t) {
  uint64_t seen = g_writes_inside_lock;
  sched_yield();
  g_writes_inside_lock = seen + 1;
}

class FlushLockStress : public CaptureTest {};

TEST_F(FlushLockStress, EveryWriteOfEveryFlushIsAlone) {
  constexpr uint32_t kThreads = 8;
  constexpr uint32_t kFlushes = 400;
  std::vector<CaptureDriver*> ds;
  for (uint32_t t = 0; t < kThreads; t++)
    ds.push_back(capture_new(FORMAT_16BIT, 8000, "lock" + std::to_string(t)));
  kernel_fault_reset();  // counts from here on: the flushes' writes only
  g_writes_inside_lock = 0;
  kernel_set_write_hook(count_write_inside_lock, nullptr);

  // Each thread is mixer and writer of its own record, so the ring needs
  // nothing more; only the lock is shared.
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; t++) {
    threads.emplace_back([d = ds[t], t]() {
      std::mt19937 rng(t);
      std::vector<int32_t> block(600);
      d->build_buffer = block.data();
      for (uint32_t i = 0; i < kFlushes; i++) {
        d->build_bytes = 4 * (1 + rng() % 600);
        FLT_postmix_process(d);
        flush_capture_ring(d);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  kernel_set_write_hook(nullptr, nullptr);

  EXPECT_EQ(g_writes_inside_lock, kernel_call_count(KCALL_WRITE_FILE));
  // Each flush wrote its piece and then its header.
  EXPECT_GE(g_writes_inside_lock, 2ull * kThreads * kFlushes);
  EXPECT_FALSE(g_flush_lock.test());
  for (CaptureDriver* d : ds) {
    close_file(d);
    EXPECT_EQ(read_file_bytes(path_of(d).c_str()).size(), 44u + d->data_bytes);
  }
  printf("%llu writes through the flush lock from %u threads\n",
         (unsigned long long)g_writes_inside_lock, kThreads);
}

// ---- the ring ----

// The writer side yields at random inside its writes, between pieces.
void yield_at_random(void*, void*, uint32_t) {
  thread_local std::mt19937 rng(7);
  if (rng() % 4 == 0) sched_yield();
}

// Reads the capture back with libsndfile: sample i must hold code i modulo
// 2^bits, for every one of the `stored` samples the producer saw taken.
void expect_counting_file(const std::string& path, uint32_t bits, uint32_t channels,
                          uint64_t stored) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ((uint64_t)info.frames * channels, stored);
  std::vector<int16_t> buf(1 << 16);
  uint64_t i = 0;
  sf_count_t got;
  while ((got = sf_read_short(sf, buf.data(), (sf_count_t)buf.size())) > 0) {
    for (sf_count_t k = 0; k < got; k++, i++) {
      uint32_t want = (uint32_t)(i & ((1u << bits) - 1));
      uint32_t code = stress_decode(bits, buf[k]);
      if (code != want) {
        sf_close(sf);
        FAIL() << path << ": sample " << i << " holds " << code << ", not " << want;
      }
    }
  }
  sf_close(sf);
  EXPECT_EQ(i, stored);
}

class RingStress : public CaptureTest, public ::testing::WithParamInterface<uint32_t> {};

// FLT_postmix_process on one thread, with random block sizes (any byte
// count, whole samples or not) and random pauses, against flush_capture_ring
// in a loop on another. The producer continues its count from the first
// sample the ring did not take, so the file must hold the count unbroken.
TEST_P(RingStress, RandomBlocksAgainstFlushes) {
  const uint32_t flags = GetParam();
  const uint32_t bits = format_bits(flags);
  const uint32_t sample_bytes = format_sample_bytes(flags);
  constexpr uint64_t kSamples = 12u << 20;
  CaptureDriver* d = capture_new(flags, 22050);
  std::atomic<bool> done{false};
  uint64_t stored = 0;
  uint64_t calls = 0;
  uint64_t cut = 0;  // blocks the ring did not take whole
  kernel_set_write_hook(yield_at_random, nullptr);

  std::thread producer([&]() {
    std::mt19937 rng(flags + 1);
    std::vector<int32_t> block(65536 + 1);
    d->build_buffer = block.data();
    while (stored < kSamples) {
      uint32_t samples = rng() % (rng() % 16 == 0 ? 65536 : 512);
      if (flags & FORMAT_STEREO) samples &= ~1u;  // whole frames, as a host mixes them
      for (uint32_t i = 0; i < samples; i++)
        block[i] = stress_sample(bits, (uint32_t)((stored + i) & ((1u << bits) - 1)));
      d->build_bytes = samples * 4 + rng() % 4;
      uint8_t* before = d->write_pos;  // only this thread writes it
      FLT_postmix_process(d);
      uint8_t* after = d->write_pos;
      uint32_t taken = ring_used_bytes(d, before, after) / sample_bytes;
      if (after < d->ring_base || after >= d->ring_end || taken > samples) {
        ADD_FAILURE() << "write_pos moved from " << ring_offset(d, before) << " to "
                      << ring_offset(d, after) << " for " << samples << " samples";
        break;
      }
      stored += taken;
      calls++;
      cut += taken < samples;
      uint32_t pause = rng() % 64;
      if (pause == 0)
        Sleep(1);
      else if (pause < 16)
        sched_yield();
    }
    done.store(true, std::memory_order_release);
  });
  std::thread writer([&]() {
    std::mt19937 rng(flags + 100);
    while (!done.load(std::memory_order_acquire)) {
      flush_capture_ring(d);
      // Now and then long enough for the ring to fill, so that the producer
      // also meets a full ring and a ring that frees up while it converts.
      uint32_t pause = rng() % 32;
      if (pause == 0)
        Sleep(15);
      else if (pause < 8)
        sched_yield();
    }
  });
  producer.join();
  writer.join();
  kernel_set_write_hook(nullptr, nullptr);
  flush_capture_ring(d);  // what is left, as close does
  EXPECT_EQ(d->read_pos, d->write_pos);
  EXPECT_EQ((uint64_t)d->data_bytes, stored * sample_bytes);
  ASSERT_TRUE(write_wave_header(d));
  close_file(d);
  expect_counting_file(path_of(d), bits, format_channels(flags), stored);
  printf("format %u: %llu samples through the ring in %llu blocks, %llu cut short\n", flags,
         (unsigned long long)stored, (unsigned long long)calls, (unsigned long long)cut);
}

INSTANTIATE_TEST_SUITE_P(Formats, RingStress,
                         ::testing::Values(0u, FORMAT_STEREO, FORMAT_16BIT,
                                           FORMAT_16BIT | FORMAT_STEREO));

}  // namespace
