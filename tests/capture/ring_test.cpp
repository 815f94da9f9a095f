// The ring's rules: free space with its 2-byte gap, waiting bytes (a full
// ring takes nothing more, and the writer sees it as holding data), and the
// advance that wraps at ring_end.
#include <ctype.h>
#include <gtest/gtest.h>

#include "capture/capture_io.h"
#include "ring_fixture.h"

namespace {

const uint32_t R = CAPTURE_RING_BYTES;

struct SpaceCase {
  const char* what;
  uint32_t read_off, write_off;
  uint32_t free_bytes, waiting;
};

class RingSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(RingSpace, FreeAndWaitingBytes) {
  const SpaceCase& c = GetParam();
  CaptureDriver* d = test_driver_new(FORMAT_16BIT, 22050);
  ring_place(d, c.read_off, c.write_off);
  EXPECT_EQ(ring_free_bytes(d, d->read_pos, d->write_pos), c.free_bytes);
  EXPECT_EQ(ring_used_bytes(d, d->read_pos, d->write_pos), c.waiting);
  // Whatever waits plus what may still come in always leaves the gap.
  if (c.free_bytes) EXPECT_EQ(c.free_bytes + c.waiting + RING_GAP_BYTES, R);
  // The writer sees data exactly when the positions differ: a full ring is
  // never mistaken for an empty one.
  EXPECT_EQ(c.waiting != 0, d->read_pos != d->write_pos);
  test_driver_free(d);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingSpace,
    ::testing::Values(SpaceCase{"fresh ring", 0, 0, R - 2, 0},
                      SpaceCase{"empty away from base", 5000, 5000, R - 2, 0},
                      SpaceCase{"read 2 ahead of write", 1002, 1000, 0, R - 2},
                      SpaceCase{"read 2 ahead across the end", 0, R - 2, 0, R - 2},
                      SpaceCase{"read 3 ahead", 103, 100, 1, R - 3},
                      SpaceCase{"read behind write", 100, 300, R - 202, 200},
                      SpaceCase{"read ahead of write", 300, 100, 198, R - 200},
                      SpaceCase{"write at base, read at end", R - 1, 0, R - 3, 1}),
    [](const auto& info) {
      std::string s = info.param.what;
      for (char& ch : s)
        if (!isalnum((unsigned char)ch)) ch = '_';
      return s;
    });

struct AdvanceCase {
  uint32_t from, by, to;
};

TEST(RingAdvance, WrapsOnceAtRingEnd) {
  const AdvanceCase cases[] = {
      {R - 2, 2, 0},      // 2 before the end by 2: ring_base, never ring_end
      {R - 3, 2, R - 1},  // stays short of the end
      {R - 1, 1, 0},      // the last byte
      {0, 0, 0},          // by nothing
      {0, FLUSH_CHUNK_BYTES, FLUSH_CHUNK_BYTES},
      {R - FLUSH_CHUNK_BYTES, FLUSH_CHUNK_BYTES, 0},
      {R - 10, 30, 20},  // a run that crosses the end
      {10, R - 1, 9},    // the longest advance
  };
  CaptureDriver* d = test_driver_new(0, 8000);
  for (const AdvanceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " + " << c.by);
    uint8_t* next = ring_advance(d, d->ring_base + c.from, c.by);
    EXPECT_EQ(ring_offset(d, next), c.to);
    EXPECT_LT(next, d->ring_end);
  }
  test_driver_free(d);
}

}  // namespace
