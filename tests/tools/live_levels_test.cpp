// The live levels of a recording, linked directly: the per-second peak
// window the mixer thread fills and the main thread reads, and the progress
// line cut to the terminal's width. Natively and under wine.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tools/zrn-host/cli/progress.h"
#include "tools/zrn-host/source/live_peak.h"

namespace {

struct Pass {
  uint64_t first_frame;
  uint32_t peak[2];
};

struct WindowCase {
  const char* name;
  int32_t rate;  // 1000 Hz: slots of 100 frames
  uint32_t channels;
  std::vector<Pass> passes;
  uint32_t expect[2];
};

// The window holds the newest slot and the ten before it, each slot the
// largest of its passes; a slot reused a second later starts afresh.
TEST(LivePeak, PeakOfTheLastSecond) {
  const WindowCase cases[] = {
      {"nothing added yet", 1000, 2, {}, {0, 0}},
      {"one pass", 1000, 2, {{0, {7, 9}}}, {7, 9}},
      {"the largest of a slot's passes",
       1000,
       2,
       {{0, {7, 1}}, {10, {3, 5}}, {20, {4, 2}}},
       {7, 5}},
      {"a loud pass a second back still counts",
       1000,
       2,
       {{0, {900, 900}}, {500, {5, 5}}, {1000, {6, 6}}},
       {900, 900}},
      {"and drops out after 1.1 s",
       1000,
       2,
       {{0, {900, 900}}, {500, {5, 5}}, {1100, {6, 6}}},
       {6, 6}},
      {"a reused slot starts afresh, not from its old peak",
       1000,
       2,
       {{0, {900, 900}}, {1100, {6, 6}}, {1150, {4, 8}}},
       {6, 8}},
      {"a slot skipped by a long pass keeps no old word in the window",
       1000,
       2,
       {{0, {900, 900}}, {100, {800, 800}}, {3000, {2, 3}}},
       {2, 3}},
      {"mono leaves the second channel at 0", 1000, 1, {{0, {7, 9}}, {150, {8, 9}}}, {8, 0}},
      {"a third channel is left out", 1000, 3, {{0, {7, 9}}}, {7, 9}},
      {"no channel adds nothing", 1000, 0, {{0, {7, 9}}}, {0, 0}},
      {"a rate below ten: slots of one frame", 5, 2, {{0, {9, 9}}, {11, {1, 2}}}, {1, 2}},
      {"full magnitudes of a 32-bit mix",
       44100,
       2,
       {{441, {0x80000000u, 0x7FFFFFFFu}}},
       {0x80000000u, 0x7FFFFFFFu}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    LivePeak w;
    live_peak_start(&w, c.rate);
    for (const Pass& p : c.passes) live_peak_add(&w, p.first_frame, p.peak, c.channels);
    uint32_t peak[2] = {1, 1};
    live_peak_read(&w, peak);
    EXPECT_EQ(peak[0], c.expect[0]);
    EXPECT_EQ(peak[1], c.expect[1]);
  }
}

// One writer and one reader at once, with a self-checking signal: slot n's
// peak is n + 1 in channel 0 and twice that in channel 1, so every read must
// give a peak no smaller than the last one read and no larger than the last
// one written.
// Under ThreadSanitizer this also checks that nothing is read unordered.
TEST(LivePeak, ReadWhileTheMixerWrites) {
  const uint32_t slots = 20000;
  LivePeak w;
  live_peak_start(&w, 1000);
  std::atomic<uint32_t> written{0};
  std::thread writer([&] {
    for (uint32_t n = 0; n < slots; n++) {
      uint32_t peak[2] = {n + 1, 2 * (n + 1)};
      // Two passes per slot.
      live_peak_add(&w, (uint64_t)n * 100, peak, 2);
      live_peak_add(&w, (uint64_t)n * 100 + 50, peak, 2);
      written.store(n + 1, std::memory_order_release);
    }
  });
  uint32_t last = 0, reads = 0;
  bool ok = true;
  while (ok && last < slots) {
    uint32_t before = written.load(std::memory_order_acquire);
    uint32_t peak[2];
    live_peak_read(&w, peak);
    uint32_t after = written.load(std::memory_order_acquire);
    ok = peak[0] >= last && peak[0] >= before && peak[0] <= after + 1 && peak[1] >= 2 * before &&
         peak[1] <= 2 * (after + 1);
    EXPECT_TRUE(ok) << "read " << peak[0] << "/" << peak[1] << " after " << last << ", written "
                    << before << ".." << after;
    last = peak[0];
    reads++;
  }
  writer.join();
  uint32_t peak[2];
  live_peak_read(&w, peak);
  EXPECT_EQ(peak[0], slots);
  EXPECT_EQ(peak[1], 2 * slots);
  EXPECT_GT(reads, 0u);
}

// What one drawn line shows of each field.
struct Shown {
  bool meters, bar, disk, clip, peak;
};

static Shown shown_in(const std::string& line) {
  return Shown{line.find("[|") != std::string::npos || line.find("[.") != std::string::npos,
               line.find("[#") != std::string::npos || line.find("[-") != std::string::npos,
               line.find("disk ") != std::string::npos, line.find("clip ") != std::string::npos,
               line.find("peak ") != std::string::npos};
}

struct LineCase {
  const char* name;
  ProgressLook look;
  const char* lost_text;  // what the frames lost read as
  const char* peak_text;  // what the peaks read as
  const char* whole;      // the line at 200 columns, everything shown
};

static ProgressLook look_of(uint32_t channels, double p0, double p1, uint64_t c0, uint64_t c1,
                            uint64_t lost, uint64_t disk, double rate) {
  ProgressLook look;
  look.seconds = 61.2;
  look.channels = channels;
  look.peak[0] = p0;
  look.peak[1] = p1;
  look.clipped[0] = c0;
  look.clipped[1] = c1;
  look.lost = lost;
  look.disk_free = disk;
  look.bytes_per_second = rate;
  return look;
}

// At every width from 8 to 200 the line fits (one column spare), always keeps
// the time and the frames lost (while they fit at all), and drops fields
// only in their order: the meters, the bar, the disk, the clipped counts,
// the peaks, then the time; a field goes whole, so no number is ever cut.
TEST(ProgressLine, FitsEveryWidthDroppingFieldsInOrder) {
  const LineCase cases[] = {
      {"stereo at -6 dB", look_of(2, 0.5, 0.5, 0, 0, 0, 3ull << 30, 176400), "lost 0",
       "peak -6.0/-6.0",
       "[#####-----] 01:01.2/02:00.0 lost 0 L[|||||||||.] R[|||||||||.] peak -6.0/-6.0 clip 0/0 "
       "disk 3.0G 5h04m"},
      {"mono clipping, frames lost, silence in no channel",
       look_of(1, 2.0, 0, 1234, 0, 56789, 500ull << 20, 44100), "LOST 56789", "peak 6.0",
       "[#####-----] 01:01.2/02:00.0 LOST 56789 [||||||||||] peak 6.0 clip 1234 disk 500M 3h18m"},
      {"silence, the disk unknown", look_of(2, 0, 0, 0, 0, 0, UINT64_MAX, 176400), "lost 0",
       "peak -inf/-inf",
       "[#####-----] 01:01.2/02:00.0 lost 0 L[..........] R[..........] peak -inf/-inf clip 0/0"},
      {"a seven-figure loss", look_of(2, 0.5, 0.5, 0, 0, 1240150, 3ull << 30, 176400),
       "LOST 1240150", "peak -6.0/-6.0",
       "[#####-----] 01:01.2/02:00.0 LOST 1240150 L[|||||||||.] R[|||||||||.] peak -6.0/-6.0 "
       "clip 0/0 disk 3.0G 5h04m"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Progress p;
    progress_begin(&p, PROGRESS_STYLE_TERMINAL, 200, 120);
    EXPECT_EQ(progress_line(&p, &c.look), c.whole);
    std::string kept = std::string("01:01.2/02:00.0 ") + c.lost_text;
    for (int columns = 8; columns <= 200; columns++) {
      SCOPED_TRACE(columns);
      progress_begin(&p, PROGRESS_STYLE_TERMINAL, columns, 120);
      std::string line = progress_line(&p, &c.look);
      ASSERT_LE(line.size(), (size_t)columns - 1) << line;
      if ((size_t)columns - 1 >= kept.size()) EXPECT_NE(line.find(kept), std::string::npos) << line;
      // Narrower, the losses alone, whole; narrower still, the word alone.
      else if ((size_t)columns - 1 >= strlen(c.lost_text))
        EXPECT_EQ(line, c.lost_text);
      else
        EXPECT_EQ(line, c.look.lost ? "LOST" : "");
      Shown s = shown_in(line);
      // A field is shown only while every field after it in the order is.
      EXPECT_TRUE(!s.meters || s.bar) << line;
      EXPECT_TRUE(!s.bar || s.disk || c.look.disk_free == UINT64_MAX) << line;
      EXPECT_TRUE(!s.disk || s.clip) << line;
      EXPECT_TRUE(!s.clip || s.peak) << line;
      // And is dropped only when the line with it would not fit.
      if (!s.peak) EXPECT_GT(kept.size() + 1 + strlen(c.peak_text), (size_t)columns - 1) << line;
      if (s.peak) EXPECT_NE(line.find(c.peak_text), std::string::npos) << line;
    }
  }
}

// Without a terminal a line comes every few seconds of the wall clock and
// one at the end; a look that has the whole mixed while the mix has not
// ended (--play plays out what its streams queued) leaves it to the end
// line, so that "100%" is said once.
TEST(ProgressLine, PlainWholeIsSaidOnceAtTheEnd) {
  struct Look {
    double seconds, wall;
  };
  const struct {
    const char* name;
    std::vector<Look> looks;
    size_t lines;  // progress lines in all, the end's included
  } cases[] = {
      {"the whole mixed at a 3 s line", {{0.1, 0}, {3.0, 3.0}, {6.0, 6.0}, {6.0, 6.5}}, 2},
      {"the whole mixed between lines", {{0.1, 0}, {3.0, 3.0}, {6.0, 5.9}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Progress p;
    progress_begin(&p, PROGRESS_STYLE_PLAIN, 80, 6.0);
    ProgressLook look = look_of(2, 0.5, 0.5, 0, 0, 0, 3ull << 30, 176400);
    testing::internal::CaptureStderr();
    for (const Look& l : c.looks) {
      look.seconds = l.seconds;
      progress_show(&p, &look, l.wall);
    }
    progress_end(&p, &look, false);
    std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0, whole = 0;
    for (size_t at = err.find("progress: "); at != std::string::npos;
         at = err.find("progress: ", at + 1)) {
      lines++;
      whole += err.compare(at, 15, "progress: 100% ") == 0;
    }
    EXPECT_EQ(lines, c.lines) << err;
    EXPECT_EQ(whole, 1u) << err;
    EXPECT_EQ(err.rfind("progress: 100% 6.00/6.00 s"), err.rfind("progress: ")) << err;
  }
}

}  // namespace
