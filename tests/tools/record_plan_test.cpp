// zrn-host's plan of a recording (pass size, parts) and its output names,
// linked directly; natively and under wine.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <set>
#include <string>

#include "tools/zrn-host/record/outputs.h"
#include "tools/zrn-host/record/plan.h"
#include "tools/zrn-host/record/start_time_name.h"

namespace {

struct PlanCase {
  const char* name;
  int32_t rate;
  uint32_t bits;
  uint32_t channels;
  double seconds;
  double split;
  const char* test_limit;  // "ZRN_HOST_TEST_HEADER_LIMIT=BYTES", or null
  uint32_t pass;
  uint64_t mix;
  uint64_t part;
  uint32_t parts;
};

// The pass divides the length where one near 10 ms does (then nothing is
// cut), parts are whole passes, and no part passes the header's limit.
TEST(RecordPlan, PassSizeAndParts) {
  const uint64_t limit16s = (0xFFFFFFFFull - 36) / 4 / 441 * 441;
  const PlanCase cases[] = {
      {"5 s at 44100", 44100, 16, 2, 5, 0, nullptr, 441, 220500, limit16s, 1},
      {"44 frames: one pass of its own", 44100, 16, 2, 0.001, 0, nullptr, 44, 44,
       (0xFFFFFFFFull - 36) / 4 / 44 * 44, 1},
      {"1000 Hz: 100 divides 1000", 1000, 16, 2, 1, 0, nullptr, 100, 1000,
       (0xFFFFFFFFull - 36) / 4 / 100 * 100, 1},
      {"a prime count: cut after the close", 1000, 16, 2, 1.009, 0, nullptr, 64, 1024,
       (0xFFFFFFFFull - 36) / 4 / 64 * 64, 1},
      {"--split 0.3 of 1 s at 8000", 8000, 16, 1, 1, 0.3, nullptr, 80, 8000, 2400, 4},
      {"--split of a prime 1009 frames", 44100, 16, 2, 0.07, 0.02288, nullptr, 441, 3087, 1323, 3},
      {"24 h at 44100: four files under the 4 GiB limit", 44100, 16, 2, 86400, 0, nullptr, 441,
       3810240000ull, limit16s, 4},
      {"a test limit of 3000 bytes", 8000, 8, 1, 1, 0, "ZRN_HOST_TEST_HEADER_LIMIT=3000", 80, 8000,
       2960, 3},
      // Until stopped: no length, so the most it may hold, whole parts.
      {"until stopped: one file up to the limit", 44100, 16, 2, 0, 0, nullptr, 441, limit16s,
       limit16s, 1},
      {"until stopped in parts: the most parts", 8000, 16, 1, 0, 0.3, nullptr, 80, 2400ull * 10000,
       2400, 10000},
      {"until stopped, a split no pass divides", 44100, 16, 2, 0, 0.02288, nullptr, 441,
       1323ull * 10000, 1323, 10000},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // putenv keeps the text itself, so it is a literal; an empty value counts
    // as none.
    putenv((char*)(c.test_limit ? c.test_limit : "ZRN_HOST_TEST_HEADER_LIMIT="));
    RecordOptions o;
    o.rate = c.rate;
    o.bits = c.bits;
    o.channels = c.channels;
    o.split_seconds = c.split;
    RecordPlan p = plan_recording(&o, (uint64_t)llround(c.seconds * c.rate));
    EXPECT_EQ(p.pass_frames, c.pass);
    EXPECT_EQ(p.mix_frames, c.mix);
    EXPECT_EQ(p.part_frames, c.part);
    EXPECT_EQ(p.parts, c.parts);
    EXPECT_EQ(p.frame_bytes, c.channels * c.bits / 8);
    EXPECT_EQ(p.open_ended, c.seconds == 0);
    if (p.open_ended) EXPECT_EQ(p.frames, p.mix_frames);
  }
  putenv((char*)"ZRN_HOST_TEST_HEADER_LIMIT=");
}

struct StartTimeCase {
  const char* pattern;
  const char* name;  // "" when refused
  const char* why;   // what the refusal says
};

// --use-strftime's conversions at one moment, 2026-01-04 09:05:07 UTC (a
// Sunday, in ISO week 1 of 2026), read in UTC: C99's set the same on every
// platform, and a pattern that cannot be read refused with which part.
TEST(RecordOutputs, StartTimeNamesTakeEveryConversion) {
  const StartTimeCase cases[] = {
      {"take-%Y%m%d-%H%M%S.wav", "take-20260104-090507.wav", ""},
      {"%F_%T", "2026-01-04_09:05:07", ""},
      {"%D %R %e %C %y", "01/04/26 09:05  4 20 26", ""},
      {"%j %u %w %V %G %g %U %W", "004 7 0 01 2026 26 01 00", ""},
      {"%a %A %b %h %B %p %I %r", "Sun Sunday Jan Jan January AM 09 09:05:07 AM", ""},
      // %Z, the zone's name, is the system's own words (msvcrt's "UT").
      {"%z %EY %Od %%Y", "+0000 2026 04 %Y", ""},
      {"a%nb%tc", "a\nb\tc", ""},
      {"x%Q.wav", "", "'%Q' is no strftime conversion"},
      {"x%", "", "a '%' ends it"},
      {"x%E", "", "a '%' ends it"},
  };
  // putenv keeps the text itself: the zone given back lives as long.
  const char* tz = getenv("TZ");
  static std::string given_back;
  given_back = std::string("TZ=") + (tz ? tz : "");
  putenv((char*)"TZ=UTC0");
  tzset();
  for (const StartTimeCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string name, why;
    bool ok = expand_start_time(c.pattern, 1767517507000LL, &name, &why);
    EXPECT_EQ(ok, *c.name != 0) << why;
    if (ok)
      EXPECT_EQ(name, c.name);
    else
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  putenv((char*)given_back.c_str());
  tzset();
}

struct NameCase {
  uint32_t driver, drivers, part, parts;
  const char* name;
};

// Driver numbers after '-', part numbers after '.', zero-padded so that the
// parts sort; the two never make the same name.
TEST(RecordOutputs, NamesSortAndNeverCollide) {
  const NameCase cases[] = {
      {0, 1, 0, 1, "take.wav"},         {0, 3, 0, 1, "take-1.wav"},
      {1, 3, 2, 3, "take-2.003.wav"},   {0, 1, 9, 12, "take.010.wav"},
      {0, 1, 0, 1000, "take.0001.wav"}, {0, 1, 999, 1000, "take.1000.wav"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(output_name("take.wav", c.driver, c.drivers, c.part, c.parts), c.name);
  EXPECT_EQ(std::filesystem::path(output_name("dir/take", 0, 1, 1, 2)),
            std::filesystem::path("dir") / "take.002");
  std::set<std::string> names;
  for (uint32_t d = 0; d < 8; d++)
    for (uint32_t p = 0; p < 12; p++) names.insert(output_name("take.wav", d, 8, p, 12));
  EXPECT_EQ(names.size(), 8u * 12);
  std::string last;
  for (uint32_t p = 0; p < 12; p++) {
    std::string name = output_name("take.wav", 0, 1, p, 12);
    EXPECT_LT(last, name);
    last = name;
  }
}

}  // namespace
