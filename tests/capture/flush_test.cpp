// The flush: the waiting bytes go to the file in pieces of at most 32 KiB,
// wrapped data in two runs, a rejected piece is skipped, a short one stops
// appending only when it leaves the file inside a frame, bytes that arrive
// mid-flush go out in the same flush, one lock serialises every driver's
// flush, and nothing passes the header's limit.
// Each file is checked byte for byte and its header against its contents.
// Runs natively only: libsndfile and the kernel stand-in's fault hooks.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "capture_fixture.h"
#include "provider/provider.h"
#include "support/index_signal.h"
#include "support/wait_for_state.h"

namespace {

const uint32_t R = CAPTURE_RING_BYTES;
const uint32_t KB32 = FLUSH_CHUNK_BYTES;

// `full` pieces of 32 KiB, then `last` bytes if any.
std::vector<uint32_t> pieces(uint32_t full, uint32_t last) {
  std::vector<uint32_t> v(full, KB32);
  if (last) v.push_back(last);
  return v;
}

std::vector<uint32_t> join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The threads seen calling Sleep(0), which a flush does only while it waits
// for the lock when it has written nothing; for proving that a flush waits
// at the lock rather than sleeping in the hope that it has got there.
struct LockSpins {
  std::mutex lock;
  std::map<std::thread::id, uint32_t> spins;

  static void hook(void* context, uint32_t milliseconds) {
    LockSpins* s = (LockSpins*)context;
    if (milliseconds != 0) return;
    std::lock_guard<std::mutex> g(s->lock);
    s->spins[std::this_thread::get_id()]++;
  }
  void start() { kernel_set_sleep_hook(hook, this); }
  void stop() { kernel_set_sleep_hook(nullptr, nullptr); }
  // Waits until each of `threads` has spun a few times, within a bound far
  // beyond any machine's scheduling.
  bool seen_spinning(std::initializer_list<const std::thread*> threads) {
    auto deadline = std::chrono::steady_clock::now() + wait_state::k_deadline;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock);
        bool all = true;
        for (const std::thread* t : threads) all &= spins[t->get_id()] >= 3;
        if (all) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

class Flush : public CaptureTest {
 protected:
  void TearDown() override {
    log_.stop();
    spins_.stop();
    CaptureTest::TearDown();
  }
  std::vector<uint32_t> writes_to(const CaptureDriver* d) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < log_.sizes.size(); i++)
      if (log_.files[i] == d->file) out.push_back(log_.sizes[i]);
    return out;
  }
  WriteLog log_;
  LockSpins spins_;
};

TEST_F(Flush, EmptyRingTakesAndReleasesTheLockAndWritesNothing) {
  CaptureDriver* d = capture_new(FORMAT_16BIT, 22050);
  ring_place(d, 4000, 4000);
  log_.start();
  spins_.start();
  // Held by the test, the lock keeps even an empty flush waiting.
  ASSERT_FALSE(g_flush_lock.test_and_set(std::memory_order_acquire));
  std::atomic<bool> done{false};
  std::thread t([&] {
    flush_capture_ring(d);
    done = true;
  });
  EXPECT_TRUE(spins_.seen_spinning({&t})) << "the flush never waited for the lock";
  EXPECT_FALSE(done);
  g_flush_lock.clear(std::memory_order_release);
  t.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(g_flush_lock.test_and_set(std::memory_order_acquire));  // released
  g_flush_lock.clear(std::memory_order_release);
  EXPECT_EQ(log_.count(), 0u);
  EXPECT_EQ(ring_offset(d, d->read_pos), 4000u);
  EXPECT_EQ(d->data_bytes, 0u);
}

struct PieceCase {
  const char* what;
  uint32_t flags;
  uint32_t read_off, bytes;
  std::vector<uint32_t> writes;  // sample pieces, in order
};

class FlushPieces : public Flush, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(FlushPieces, WaitingBytesGoOutInOrderInBoundedPieces) {
  const PieceCase& c = GetParam();
  CaptureDriver* d = capture_new(c.flags, 22050);
  std::vector<uint8_t> waiting = ring_put_waiting(d, c.read_off, c.bytes, 5);
  uint8_t* end = d->write_pos;
  log_.start();
  flush_capture_ring(d);
  log_.stop();
  // A flush that wrote bytes brings the header up to date: one 44-byte write last.
  EXPECT_EQ(log_.sizes, join(c.writes, {WAVE_HEADER_BYTES}));
  EXPECT_EQ(writes_to(d).size(), log_.sizes.size());
  EXPECT_EQ(d->read_pos, end);
  EXPECT_EQ(d->write_pos, end);
  // A run ending exactly at ring_end leaves read_pos at ring_base, never at ring_end.
  EXPECT_EQ(ring_offset(d, d->read_pos), (c.read_off + c.bytes) % R);
  EXPECT_EQ(d->append_stopped, 0u);
  close_file(d);
  expect_capture_file(d, waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlushPieces,
    ::testing::Values(
        PieceCase{"one_byte", 0, 0, 1, {1}},
        PieceCase{"one_piece_exactly", FORMAT_16BIT, 0, KB32, {KB32}},
        PieceCase{"100_KiB_as_three_of_32_and_one_of_4", FORMAT_16BIT, 0, 100 * 1024,
                  pieces(3, 4096)},
        PieceCase{"wrapped_up_to_ring_end_then_from_base",
                  FORMAT_16BIT,
                  R - 40000,
                  50000,
                  {KB32, 7232, 10000}},
        PieceCase{"run_ending_exactly_at_ring_end",
                  FORMAT_16BIT,
                  R - KB32 - 100,
                  KB32 + 100,
                  {KB32, 100}},
        PieceCase{"one_piece_ending_exactly_at_ring_end", FORMAT_16BIT, R - 5000, 5000, {5000}},
        PieceCase{"full_ring", FORMAT_16BIT | FORMAT_STEREO, 0, R - 2, pieces(31, KB32 - 2)},
        PieceCase{"full_ring_wrapped_at_an_odd_offset", 0, R / 2 + 1, R - 2,
                  join(pieces(15, KB32 - 1), pieces(15, KB32 - 1))}),
    [](const auto& info) { return std::string(info.param.what); });

struct FaultCase {
  const char* what;
  KernelFaultMode mode;
  uint32_t nth, times;  // which sample pieces misbehave (times 0: all from nth on)
  std::vector<std::pair<uint32_t, uint32_t>>
      kept;          // (offset, bytes) of the waiting bytes in the file
  uint32_t stopped;  // append_stopped after the flush
  std::vector<uint32_t> writes;
  uint32_t flags = FORMAT_16BIT | FORMAT_STEREO;
  uint32_t waiting = 100 * 1024;
};

class FlushFaults : public Flush, public ::testing::WithParamInterface<FaultCase> {};

// 100 KiB waiting unless a case says otherwise, pieces 32+32+32+4 KiB. A
// piece the write rejects outright is lost whole and the later ones follow,
// as do those of a piece that lands only in part but on a frame boundary; one
// that ends inside a frame stops appending, since every later sample would be
// out of step. Either way the ring empties and the header counts exactly what
// the file holds.
TEST_P(FlushFaults, HeaderAgreesWithWhatLanded) {
  const FaultCase& c = GetParam();
  CaptureDriver* d = capture_new(c.flags, 44100);
  std::vector<uint8_t> waiting = ring_put_waiting(d, 0, c.waiting, 6);
  log_.start();
  kernel_fault_arm(KCALL_WRITE_FILE, c.nth, c.times, c.mode);
  flush_capture_ring(d);
  kernel_fault_reset();
  log_.stop();
  EXPECT_EQ(log_.sizes, c.writes);
  EXPECT_EQ(d->read_pos, d->write_pos);
  EXPECT_EQ(d->append_stopped, c.stopped);
  std::vector<uint8_t> landed;
  for (auto [at, n] : c.kept)
    landed.insert(landed.end(), waiting.begin() + at, waiting.begin() + at + n);
  close_file(d);
  expect_capture_file(d, landed);
  if (c.stopped) {  // later flushes take the ring's bytes without writing them
    ring_put_waiting(d, ring_offset(d, d->read_pos), 1000, 7);
    log_.start();
    flush_capture_ring(d);
    log_.stop();
    EXPECT_EQ(log_.sizes, c.writes);
    EXPECT_EQ(d->read_pos, d->write_pos);
    EXPECT_EQ(d->data_bytes, landed.size());
  }
}

const std::vector<uint32_t> k_all_writes = join(pieces(3, 4096), {WAVE_HEADER_BYTES});

INSTANTIATE_TEST_SUITE_P(
    Cases, FlushFaults,
    ::testing::Values(
        FaultCase{"second_fails",
                  KFAULT_FAIL,
                  2,
                  1,
                  {{0, KB32}, {2 * KB32, KB32 + 4096}},
                  0,
                  k_all_writes},
        FaultCase{"second_writes_nothing",
                  KFAULT_ZERO_WRITE,
                  2,
                  1,
                  {{0, KB32}, {2 * KB32, KB32 + 4096}},
                  0,
                  k_all_writes},
        FaultCase{"first_fails", KFAULT_FAIL, 1, 1, {{KB32, 2 * KB32 + 4096}}, 0, k_all_writes},
        FaultCase{"last_fails", KFAULT_FAIL, 4, 1, {{0, 3 * KB32}}, 0, k_all_writes},
        FaultCase{"all_fail", KFAULT_FAIL, 1, 0, {}, 0, pieces(3, 4096)},
        // Half of 32 KiB is whole 16-bit stereo frames: the rest of the piece
        // is lost and the later pieces follow.
        FaultCase{"second_lands_half_on_a_frame",
                  KFAULT_HALF_WRITE,
                  2,
                  1,
                  {{0, KB32 + KB32 / 2}, {2 * KB32, KB32 + 4096}},
                  0,
                  k_all_writes},
        // In 8-bit mono every short write ends on a frame.
        FaultCase{"every_piece_lands_half_in_8_bit_mono",
                  KFAULT_HALF_WRITE,
                  1,
                  4,
                  {{0, KB32 / 2}, {KB32, KB32 / 2}, {2 * KB32, KB32 / 2}, {3 * KB32, 2048}},
                  0,
                  k_all_writes,
                  0},
        // 1025 frames in the last piece: half of it ends inside a frame.
        FaultCase{"last_lands_half_inside_a_frame",
                  KFAULT_HALF_WRITE,
                  4,
                  1,
                  {{0, 3 * KB32 + 2050}},
                  1,
                  join(pieces(3, 4100), {WAVE_HEADER_BYTES}),
                  FORMAT_16BIT | FORMAT_STEREO,
                  3 * KB32 + 4100}),
    [](const auto& info) { return std::string(info.param.what); });

// The mixer adds a block while the flush writes its first piece: that block,
// which wraps, goes out in the same flush, after the bytes that were waiting.
TEST_F(Flush, BytesArrivingDuringTheFlushGoOutInTheSameFlush) {
  CaptureDriver* d = capture_new(FORMAT_16BIT, 22050);
  std::vector<uint8_t> expected = ring_put_waiting(d, R - 3000, 1000, 8);
  std::vector<int32_t> block = index_block(0, 2000);
  d->build_buffer = block.data();
  d->build_bytes = (uint32_t)block.size() * 4;
  std::vector<uint8_t> added = ref_bytes(block.data(), block.size(), true);
  expected.insert(expected.end(), added.begin(), added.end());
  log_.during = [d](uint32_t index, uint32_t) {
    if (index == 0) FLT_postmix_process(d);
  };
  log_.start();
  flush_capture_ring(d);
  log_.stop();
  EXPECT_EQ(log_.sizes, (std::vector<uint32_t>{1000, 2000, 2000, WAVE_HEADER_BYTES}));
  EXPECT_EQ(d->read_pos, d->write_pos);
  close_file(d);
  expect_capture_file(d, expected);
}

// Flushes that follow each other append after what is there: the header's
// rewrite in between puts the position back at the end, and the header is
// correct after each flush, while the file is still open.
TEST_F(Flush, SuccessiveFlushesAppendAndKeepTheHeaderCurrent) {
  CaptureDriver* d = capture_new(FORMAT_16BIT | FORMAT_STEREO, 44100);
  std::vector<uint8_t> expected;
  uint32_t sizes[] = {1000, 500, 70000, 4};
  for (uint32_t i = 0; i < 4; i++) {
    std::vector<uint8_t> more = ring_put_waiting(d, ring_offset(d, d->read_pos), sizes[i], 20 + i);
    expected.insert(expected.end(), more.begin(), more.end());
    flush_capture_ring(d);
    std::vector<uint8_t> bytes = read_file_bytes(path_of(d).c_str());
    ASSERT_EQ(bytes.size(), WAVE_HEADER_BYTES + expected.size());
    EXPECT_EQ(wave_header_mismatch(bytes.data(), bytes.size(),
                                   wave_fields(d->format_flags, 44100, (uint32_t)expected.size())),
              "");
  }
  close_file(d);
  expect_capture_file(d, expected);
}

// Two drivers with bytes waiting while the test holds the lock: neither
// flush writes until it is released, and then both complete.
TEST_F(Flush, HeldLockKeepsEveryDriverFromWriting) {
  CaptureDriver* a = capture_new(FORMAT_16BIT, 22050, "a");
  CaptureDriver* b = capture_new(0, 8000, "b");
  std::vector<uint8_t> wa = ring_put_waiting(a, 0, 70000, 1);
  std::vector<uint8_t> wb = ring_put_waiting(b, 100, 3000, 2);
  log_.start();
  spins_.start();
  ASSERT_FALSE(g_flush_lock.test_and_set(std::memory_order_acquire));
  std::thread ta([&] { flush_capture_ring(a); });
  std::thread tb([&] { flush_capture_ring(b); });
  EXPECT_TRUE(spins_.seen_spinning({&ta, &tb})) << "a flush never waited for the lock";
  EXPECT_EQ(log_.count(), 0u);
  g_flush_lock.clear(std::memory_order_release);
  ta.join();
  tb.join();
  log_.stop();
  close_file(a);
  close_file(b);
  expect_capture_file(a, wa);
  expect_capture_file(b, wb);
}

// Two full rings flushed by two threads that start together: one file's
// writes, its header included, all come before the other's.
TEST_F(Flush, TwoDriversFlushOneAfterTheOther) {
  CaptureDriver* a = capture_new(FORMAT_16BIT | FORMAT_STEREO, 44100, "a");
  CaptureDriver* b = capture_new(FORMAT_16BIT, 22050, "b");
  std::vector<uint8_t> wa, wb;
  for (uint32_t round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> ma = ring_put_waiting(a, ring_offset(a, a->read_pos), R - 2, 30 + round);
    std::vector<uint8_t> mb = ring_put_waiting(b, ring_offset(b, b->read_pos), R - 2, 40 + round);
    wa.insert(wa.end(), ma.begin(), ma.end());
    wb.insert(wb.end(), mb.begin(), mb.end());
    log_.files.clear();
    log_.sizes.clear();
    log_.start();
    std::atomic<int> ready{0};
    auto run = [&ready](CaptureDriver* d) {
      ready++;
      while (ready < 2) {
      }
      flush_capture_ring(d);
    };
    std::thread ta(run, a), tb(run, b);
    ta.join();
    tb.join();
    log_.stop();
    ASSERT_GE(writes_to(a).size(), 33u);  // 32 pieces and the header, at least
    ASSERT_GE(writes_to(b).size(), 33u);
    uint32_t changes = 0;
    for (size_t i = 1; i < log_.files.size(); i++) changes += log_.files[i] != log_.files[i - 1];
    EXPECT_EQ(changes, 1u);
  }
  close_file(a);
  close_file(b);
  expect_capture_file(a, wa);
  expect_capture_file(b, wb);
}

class FlushLimit : public Flush, public ::testing::WithParamInterface<uint32_t> {};

// Near the header's limit, in a sparse file that really is that long: the
// piece that crosses the limit is written only up to it, every later piece
// leaves the ring with no write, and libsndfile still reads a valid WAV.
TEST_P(FlushLimit, NothingPassesTheHeadersLimit) {
  CaptureDriver* d = capture_new(GetParam(), 8000);
  const uint32_t limit = wave_data_limit(d);
  const uint32_t start = limit - 40000;
  uint64_t at = WAVE_HEADER_BYTES + (uint64_t)start;
  LONG high = (LONG)(at >> 32);
  ASSERT_NE(SetFilePointer(d->file, (LONG)(uint32_t)at, &high, FILE_BEGIN),
            INVALID_SET_FILE_POINTER);
  d->data_bytes = start;
  std::vector<uint8_t> waiting = ring_put_waiting(d, 0, 100 * 1024, 50);

  log_.start();
  flush_capture_ring(d);
  log_.stop();
  EXPECT_EQ(log_.sizes, (std::vector<uint32_t>{KB32, 40000 - KB32, WAVE_HEADER_BYTES}));
  EXPECT_EQ(d->read_pos, d->write_pos);
  EXPECT_EQ(d->data_bytes, limit);

  // More bytes, and a data size beyond the limit: the ring empties, nothing is written.
  for (uint32_t data_bytes : {limit, 0xFFFFFFFFu}) {
    d->data_bytes = data_bytes;
    ring_put_waiting(d, ring_offset(d, d->read_pos), 5000, 51);
    log_.files.clear();
    log_.sizes.clear();
    log_.start();
    flush_capture_ring(d);
    log_.stop();
    EXPECT_EQ(log_.count(), 0u);
    EXPECT_EQ(d->read_pos, d->write_pos);
    EXPECT_EQ(d->data_bytes, data_bytes);
  }
  d->data_bytes = limit;
  ASSERT_TRUE(write_wave_header(d));
  close_file(d);

  struct stat st;
  ASSERT_EQ(stat(path_of(d).c_str(), &st), 0);
  EXPECT_EQ((uint64_t)st.st_size, WAVE_HEADER_BYTES + (uint64_t)limit);
  FILE* f = fopen(path_of(d).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> head(WAVE_HEADER_BYTES), tail(40000);
  ASSERT_EQ(fread(head.data(), 1, head.size(), f), head.size());
  ASSERT_EQ(fseeko(f, (off_t)at, SEEK_SET), 0);
  ASSERT_EQ(fread(tail.data(), 1, tail.size(), f), tail.size());
  fclose(f);
  EXPECT_EQ(wave_header_mismatch(head.data(), head.size(), wave_fields(GetParam(), 8000, limit)),
            "");
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), waiting.begin()));

  SF_INFO info{};
  SNDFILE* sf = sf_open(path_of(d).c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ((uint64_t)info.frames, limit / format_frame_bytes(d->format_flags));
  sf_close(sf);
}

INSTANTIATE_TEST_SUITE_P(Formats, FlushLimit,
                         ::testing::Values(0u, FORMAT_STEREO, FORMAT_16BIT,
                                           FORMAT_16BIT | FORMAT_STEREO));

}  // namespace
