// The mix conversion: the per-sample rule at its edge values, and whole
// mixing passes into the ring at chosen and random positions, for every
// form of the conversion this processor runs, against the independent
// reference. Every ring byte is checked: what was converted, and the canary
// pattern everywhere else.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "provider/provider.h"
#include "ring_fixture.h"
#include "support/pass_model.h"
#include "support/reference.h"

namespace {

const uint32_t R = CAPTURE_RING_BYTES;

struct EdgeCase {
  int32_t in;
  int16_t out16;
  uint8_t out8;
};

// The rule's edges: rounding toward minus infinity, the last values that do
// not clip, and clipping beyond them.
const EdgeCase k_edges[] = {
    {0, 0, 0x80},
    {-1, -1, 0x7F},
    {(1 << 11) - 1, 0, 0x80},
    {1 << 11, 1, 0x80},
    {-(1 << 11), -1, 0x7F},
    {-(1 << 11) - 1, -2, 0x7F},
    {(1 << 19) - 1, 255, 0x80},
    {1 << 19, 256, 0x81},
    {-(1 << 19), -256, 0x7F},
    {-(1 << 19) - 1, -257, 0x7E},
    {0x4000000 - 1, 32767, 0xFF},
    {0x4000000, 32767, 0xFF},
    {0x7FFFFFF, 32767, 0xFF},
    {-0x4000000, -32768, 0x00},
    {-0x4000000 - 1, -32768, 0x00},
    {INT32_MIN, -32768, 0x00},
    {INT32_MAX, 32767, 0xFF},
};
const uint32_t k_edge_count =
    sizeof k_edges / sizeof k_edges[0];  // odd: every lane sees every edge

TEST(ConvertEdges, ReferenceFollowsTheRule) {
  for (const EdgeCase& e : k_edges) {
    SCOPED_TRACE(e.in);
    EXPECT_EQ(ref_sample16(e.in), e.out16);
    EXPECT_EQ(ref_sample8(e.in), e.out8);
  }
}

// Each edge value at every position within a vector and in the scalar tail.
TEST(ConvertEdges, EveryKernelAtEveryLane) {
  static_assert(k_edge_count % 2 == 1);
  const uint32_t count = k_edge_count * 64 + 7;
  std::vector<int32_t> in(count);
  for (uint32_t i = 0; i < count; i++) in[i] = k_edges[i % k_edge_count].in;
  for_each_kernel([&](const ConvertKernels& k) {
    std::vector<uint8_t> out16(2 * count + 1, 0xAA), out8(count + 1, 0xAA);
    k.to16(in.data(), out16.data(), count);
    k.to8(in.data(), out8.data(), count);
    for (uint32_t i = 0; i < count; i++) {
      const EdgeCase& e = k_edges[i % k_edge_count];
      ASSERT_EQ((int16_t)le16(&out16[2 * i]), e.out16) << "input " << e.in << " at " << i;
      ASSERT_EQ(out8[i], e.out8) << "input " << e.in << " at " << i;
    }
    EXPECT_EQ(out16[2 * count], 0xAA);  // nothing past the run
    EXPECT_EQ(out8[count], 0xAA);
  });
}

// Vector forms start with an unaligned step, go on from the input's first
// vector boundary and end with a step that finishes on the last sample: every
// input alignment and every length around those steps gives the rule's bytes,
// and nothing before or past the run is touched.
TEST(ConvertEdges, EveryKernelAtEveryAlignmentAndLength) {
  const uint32_t longest = 320;  // past two 128-sample turns and a step, from any skew
  alignas(64) static int32_t in[16 + longest];
  for (uint32_t i = 0; i < 16 + longest; i++) in[i] = k_edges[i * 7 % k_edge_count].in;
  for_each_kernel([&](const ConvertKernels& k) {
    for (uint32_t skew = 0; skew < 16; skew++) {
      for (uint32_t count = 0; count <= longest; count++) {
        const int32_t* run = in + skew;
        std::vector<uint8_t> want16 = ref_bytes(run, count, true);
        std::vector<uint8_t> want8 = ref_bytes(run, count, false);
        std::vector<uint8_t> out16(2 * count + 2, 0xAA), out8(count + 2, 0xAA);
        k.to16(run, out16.data() + 1, count);
        k.to8(run, out8.data() + 1, count);
        ASSERT_TRUE(std::equal(want16.begin(), want16.end(), out16.begin() + 1))
            << "16-bit, skew " << skew << ", count " << count;
        ASSERT_TRUE(std::equal(want8.begin(), want8.end(), out8.begin() + 1))
            << "8-bit, skew " << skew << ", count " << count;
        ASSERT_EQ(out16.front(), 0xAA);
        ASSERT_EQ(out16.back(), 0xAA);
        ASSERT_EQ(out8.front(), 0xAA);
        ASSERT_EQ(out8.back(), 0xAA);
      }
    }
  });
}

// Three pages, the first and last of which fault when touched.
struct GuardedPages {
  uint8_t* base;
  size_t page;
};

GuardedPages guarded_pages(void) {
  GuardedPages g;
#if defined(_WIN32)
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  g.page = si.dwPageSize;
  g.base = (uint8_t*)VirtualAlloc(nullptr, 3 * g.page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old;
  if (g.base) {
    VirtualProtect(g.base, g.page, PAGE_NOACCESS, &old);
    VirtualProtect(g.base + 2 * g.page, g.page, PAGE_NOACCESS, &old);
  }
#else
  g.page = (size_t)sysconf(_SC_PAGESIZE);
  void* p = mmap(nullptr, 3 * g.page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  g.base = p == MAP_FAILED ? nullptr : (uint8_t*)p;
  if (g.base) {
    mprotect(g.base, g.page, PROT_NONE);
    mprotect(g.base + 2 * g.page, g.page, PROT_NONE);
  }
#endif
  return g;
}

void guarded_pages_free(GuardedPages g) {
#if defined(_WIN32)
  VirtualFree(g.base, 0, MEM_RELEASE);
#else
  munmap(g.base, 3 * g.page);
#endif
}

// A vector step, masked or not, that loads or stores a lane outside the run
// faults where the run starts or ends at a page the process may not touch:
// each form, for every length around its steps and every input skew, with
// input and output both against the guard page before, then both against
// the one after. The bytes are the rule's.
TEST(ConvertEdges, EveryKernelTouchesOnlyTheRun) {
  GuardedPages in_pages = guarded_pages(), out_pages = guarded_pages();
  ASSERT_NE(in_pages.base, nullptr);
  ASSERT_NE(out_pages.base, nullptr);
  uint8_t* in_lo = in_pages.base + in_pages.page;
  uint8_t* in_hi = in_pages.base + 2 * in_pages.page;
  uint8_t* out_lo = out_pages.base + out_pages.page;
  uint8_t* out_hi = out_pages.base + 2 * out_pages.page;
  for_each_kernel([&](const ConvertKernels& k) {
    for (uint32_t count = 0; count <= 200; count++) {
      for (uint32_t skew = 0; skew < 16; skew++) {
        for (bool wide : {true, false}) {
          uint32_t out_bytes = wide ? 2 * count : count;
          // From the first byte after the guard, then ending on the last before the other.
          const int32_t* ins[] = {(const int32_t*)(in_lo + 4 * skew),
                                  (const int32_t*)(in_hi - 4 * (count + skew))};
          uint8_t* outs[] = {out_lo + skew, out_hi - out_bytes - skew};
          for (int at = 0; at < 2; at++) {
            int32_t* run = (int32_t*)ins[at];
            for (uint32_t i = 0; i < count; i++) run[i] = k_edges[(i + skew) % k_edge_count].in;
            std::vector<uint8_t> want = ref_bytes(run, count, wide);
            (wide ? k.to16 : k.to8)(run, outs[at], count);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), outs[at]))
                << (wide ? "16" : "8") << "-bit, count " << count << ", skew " << skew
                << (at ? ", at the end of a page" : ", at the start of a page");
          }
        }
      }
    }
  });
  guarded_pages_free(in_pages);
  guarded_pages_free(out_pages);
}

// The scalar rule comes first; the form in use is the fastest one listed, and
// on x86, where SSE2 is the floor (the 32-bit target included), a vector form
// is listed at all. Every listed form is code of its own: a form listed twice,
// or a vector entry that points at another form's runs, would leave the tests
// above checking one form twice and the other not at all.
TEST(ConvertKernelList, FastestListedFormIsInUse) {
  const ConvertKernels* list;
  uint32_t n = convert_kernels_available(&list);
  ASSERT_GE(n, 1u);
  EXPECT_STREQ(list[0].name, "scalar");
  EXPECT_EQ(list[0].to16, &convert_run16_scalar);
  EXPECT_EQ(list[0].to8, &convert_run8_scalar);
  EXPECT_EQ(g_convert.to16, list[n - 1].to16);
  EXPECT_EQ(g_convert.to8, list[n - 1].to8);
#if defined(__i386__) || defined(__x86_64__)
  EXPECT_GE(n, 2u);
#endif
  for (uint32_t i = 0; i < n; i++) {
    SCOPED_TRACE(list[i].name ? list[i].name : "(no name)");
    ASSERT_NE(list[i].name, nullptr);
    EXPECT_NE(list[i].to16, nullptr);
    EXPECT_NE(list[i].to8, nullptr);
    for (uint32_t j = 0; j < i; j++) {
      EXPECT_STRNE(list[i].name, list[j].name);
      EXPECT_NE(list[i].to16, list[j].to16) << "the same 16-bit run as " << list[j].name;
      EXPECT_NE(list[i].to8, list[j].to8) << "the same 8-bit run as " << list[j].name;
    }
    printf("conversion form %u: %s\n", i, list[i].name);
  }
}

// The form picked when the module loads, as the mixing pass finds it (every
// other test here sets the form itself): each edge value, at every lane, in
// both sample sizes, converts by the rule.
TEST(ConvertKernelList, FormInUseConvertsByTheRule) {
  const uint32_t count = k_edge_count * 64 + 7;
  std::vector<int32_t> block(count);
  for (uint32_t i = 0; i < count; i++) block[i] = k_edges[i % k_edge_count].in;
  for (uint32_t flags : {0u, (uint32_t)FORMAT_16BIT}) {
    SCOPED_TRACE(flags);
    CaptureDriver* d = test_driver_new(flags, 22050);
    d->build_buffer = block.data();
    d->build_bytes = count * 4;
    FLT_postmix_process(d);
    std::vector<uint8_t> want = ref_bytes(block.data(), count, format_sample_bytes(flags) == 2);
    ASSERT_EQ(ring_used_bytes(d, d->read_pos, d->write_pos), want.size());
    EXPECT_EQ(memcmp(d->ring_base, want.data(), want.size()), 0);
    test_driver_free(d);
  }
}

// Bytes on each side of a pass's window that must keep the canary: more than
// any vector step could reach past either end of the run.
const uint32_t k_guard = 256;

// The ring offsets of the n bytes from offset `at` on, wrapping at the end, as
// at most two contiguous pieces: body(offset, length, bytes before the piece).
template <typename Body>
void ring_pieces(uint32_t at, uint32_t n, Body body) {
  uint32_t first = std::min(n, R - at);
  body(at, first, 0u);
  if (n > first) body(0u, n - first, first);
}

// How many of the n bytes agree before the first that does not (n when all do).
// `want` may be null when n is 0 (an empty pass's bytes).
size_t first_difference(const uint8_t* got, const uint8_t* want, size_t n) {
  if (n == 0 || memcmp(got, want, n) == 0) return n;
  return std::mismatch(got, got + n, want).first - got;
}

// How many of the n ring bytes from offset `at` on agree with `want`, read at
// the same ring offsets (the canary) or, with `in_order`, from want[0] on.
uint32_t ring_agrees(const CaptureDriver* d, uint32_t at, uint32_t n, const uint8_t* want,
                     bool in_order) {
  uint32_t agree = n;
  ring_pieces(at, n, [&](uint32_t off, uint32_t len, uint32_t done) {
    if (agree < n) return;
    size_t same = first_difference(d->ring_base + off, want + (in_order ? done : off), len);
    if (same < len) agree = done + (uint32_t)same;
  });
  return agree;
}

// Fills the ring with `canary`, as check_pass expects to find it.
void ring_fill(CaptureDriver* d, const std::vector<uint8_t>& canary) {
  memcpy(d->ring_base, canary.data(), R);
}

// After a run of check_pass calls: every ring byte holds the canary again, so
// no pass wrote a byte outside its window, however far from it.
void expect_ring_untouched(const CaptureDriver* d, const std::vector<uint8_t>& canary) {
  uint32_t at = ring_agrees(d, 0, R, canary.data(), false);
  EXPECT_EQ(at, R) << "after the passes, ring offset " << at
                   << " outside every pass's window and guards was changed";
}

// One mixing pass from the given positions over a ring that holds `canary`;
// checks write_pos, read_pos and the ring against the model and the
// reference: the bytes the pass wrote, and k_guard bytes on each side of
// them that keep the canary (the whole ring when it is that small). That
// region is checked before the pass too, so that a byte a previous pass left
// astray in it is not written over unseen, and it is given back its canary
// afterwards: expect_ring_untouched after the last pass then covers every
// other byte. Returns the samples taken.
uint32_t check_pass(CaptureDriver* d, const int32_t* block, uint32_t build_bytes, uint32_t read_off,
                    uint32_t write_off, const std::vector<uint8_t>& canary) {
  bool wide = format_sample_bytes(d->format_flags) == 2;
  uint32_t taken = pass_samples_taken(d->format_flags, R, read_off, write_off, build_bytes / 4);
  std::vector<uint8_t> bytes = ref_bytes(block, taken, wide);
  uint32_t n = (uint32_t)bytes.size();
  uint32_t before = std::min(k_guard, (R - n) / 2);
  uint32_t after = std::min(k_guard, R - n - before);
  uint32_t start = (write_off + R - before) % R;
  uint32_t end = (write_off + n) % R;

  uint32_t agree = ring_agrees(d, start, before + n + after, canary.data(), false);
  if (agree != before + n + after)
    ADD_FAILURE() << "before the pass, ring offset " << (start + agree) % R
                  << " no longer holds the canary (write_off " << write_off << ")";
  ring_place(d, read_off, write_off);
  d->build_buffer = (int32_t*)block;
  d->build_bytes = build_bytes;
  FLT_postmix_process(d);

  EXPECT_EQ(ring_offset(d, d->read_pos), read_off);
  EXPECT_EQ(ring_offset(d, d->write_pos), end);
  struct Span {
    const char* where;
    uint32_t at, n;
    const uint8_t* want;
    bool in_order;
  };
  const Span spans[] = {{"before the window", start, before, canary.data(), false},
                        {"in the window", write_off, n, bytes.data(), true},
                        {"past the window", end, after, canary.data(), false}};
  for (const Span& s : spans) {
    uint32_t same = ring_agrees(d, s.at, s.n, s.want, s.in_order);
    if (same == s.n) continue;
    uint32_t at = (s.at + same) % R;
    ADD_FAILURE() << "ring differs at offset " << at << " (" << s.where << "): got "
                  << (int)d->ring_base[at] << ", want "
                  << (int)(s.in_order ? s.want[same] : s.want[at]) << " (write_off " << write_off
                  << ", taken " << taken << ")";
  }
  ring_pieces(start, before + n + after, [&](uint32_t off, uint32_t len, uint32_t) {
    memcpy(d->ring_base + off, canary.data() + off, len);
  });
  return taken;
}

std::vector<uint8_t> canary_pattern(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> c(R);
  for (uint8_t& b : c) b = (uint8_t)rng();
  return c;
}

// Mixed samples from all the input's regions: beyond full scale, within it,
// and the edges.
std::vector<int32_t> random_block(uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> v(count);
  for (int32_t& s : v) {
    switch (rng() % 4) {
      case 0:
        s = (int32_t)rng();
        break;
      case 1:
        s = (int32_t)(rng() % 0x8000000u) - 0x4000000;
        break;
      case 2:
        s = (int32_t)(rng() % 0x200000u) - 0x100000;
        break;
      default:
        s = k_edges[rng() % k_edge_count].in;
        break;
    }
  }
  return v;
}

struct PassCase {
  const char* what;
  uint32_t flags;
  uint32_t read_off, write_off;
  uint32_t count;       // samples in the block
  uint32_t tail_bytes;  // 0 to 3 bytes past the last whole sample
  uint32_t taken;       // samples that must go in
};

const uint32_t M8 = 0, S8 = FORMAT_STEREO, M16 = FORMAT_16BIT, S16 = FORMAT_16BIT | FORMAT_STEREO;

class MixPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(MixPass, TakesWhatTheRingHasRoomFor) {
  const PassCase& c = GetParam();
  std::vector<int32_t> block = random_block(c.count + 1, 7);
  std::vector<uint8_t> canary = canary_pattern(11);
  CaptureDriver* d = test_driver_new(c.flags, 22050);
  ring_fill(d, canary);
  for_each_kernel([&](const ConvertKernels&) {
    EXPECT_EQ(
        check_pass(d, block.data(), c.count * 4 + c.tail_bytes, c.read_off, c.write_off, canary),
        c.taken);
    expect_ring_untouched(d, canary);
  });
  test_driver_free(d);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MixPass,
    ::testing::Values(PassCase{"fresh ring takes the whole block", M16, 0, 0, 100, 0, 100},
                      PassCase{"full ring stores nothing", M16, 1002, 1000, 50, 0, 0},
                      PassCase{"full ring stores nothing in 8 bit", M8, 1002, 1000, 50, 0, 0},
                      PassCase{"full ring across the end", S16, 0, R - 2, 50, 0, 0},
                      PassCase{"odd free space leaves the odd byte", M16, 1007, 1000, 10, 0, 2},
                      PassCase{"odd free space fills in 8 bit", M8, 1007, 1000, 10, 0, 5},
                      PassCase{"16 bit stereo cut to whole frames", S16, 1044, 1000, 100, 0, 20},
                      PassCase{"8 bit stereo cut to whole frames", S8, 1013, 1000, 100, 0, 10},
                      PassCase{"8 bit stereo gap is one frame", S8, 1012, 1000, 100, 0, 10},
                      PassCase{"stereo cut that wraps", S16, 12, R - 20, 100, 0, 14},
                      PassCase{"odd stereo count that fits is whole", S16, 0, 0, 7, 0, 7},
                      PassCase{"odd 8 bit stereo count that fits is whole", S8, 0, 0, 9, 0, 9},
                      PassCase{"tail bytes are ignored", M16, 0, 0, 5, 3, 5},
                      PassCase{"under four bytes converts nothing", M16, 0, 0, 0, 3, 0},
                      PassCase{"empty block", S8, 0, 0, 0, 0, 0},
                      PassCase{"block wraps at ring end", M16, 100, R - 6, 10, 0, 10},
                      PassCase{"block ends exactly at ring end", M16, 100, R - 20, 10, 0, 10},
                      PassCase{"8 bit block wraps", S8, 100, R - 3, 8, 0, 8},
                      PassCase{"block exactly fills up to the gap", M16, 1202, 1000, 100, 0, 100},
                      PassCase{"block one sample too long is cut", M8, 1102, 1000, 101, 0, 100},
                      PassCase{"block longer than the whole ring", M8, 0, 0, R + 10, 0, R - 2},
                      PassCase{"16 bit block longer than the whole ring", S16, 4, 4, R / 2 + 10, 0,
                               R / 2 - 2}),
    [](const auto& info) {
      std::string s = info.param.what;
      for (char& ch : s)
        if (!isalnum((unsigned char)ch)) ch = '_';
      return s;
    });

// Random passes in one format by one form of the conversion: random
// positions, blocks that wrap, a full ring, odd free space, the gap exactly,
// blocks longer than the room, an odd stereo count, tail bytes; every form
// sees the same passes in a format.
struct RandomRow {
  uint32_t flags;
  uint32_t form;  // index in test_forms()
};

class MixRandom : public ::testing::TestWithParam<RandomRow> {};

TEST_P(MixRandom, PassesMatchTheReference) {
  const uint32_t flags = GetParam().flags;
  const uint32_t sb = format_sample_bytes(flags);
  const uint32_t trials = 400;
  std::vector<int32_t> source = random_block(R + 64, 1000 + flags);
  std::vector<uint8_t> canary = canary_pattern(2000 + flags);
  CaptureDriver* d = test_driver_new(flags, 44100);
  ring_fill(d, canary);
  with_kernel(GetParam().form, [&](const ConvertKernels&) {
    std::mt19937 rng(3000 + flags);
    uint32_t kinds_seen[8] = {};
    for (uint32_t t = 0; t < trials; t++) {
      uint32_t kind = t % 8;
      uint32_t count = rng() % 3000;
      uint32_t write_off = (rng() % R) / sb * sb;
      uint32_t read_off = (rng() % R) / sb * sb;
      switch (kind) {
        case 1:  // wraps: starts just before the end with plenty of room
          write_off = R - sb * (1 + rng() % (count + 1));
          read_off = (write_off + R / 2) % R;
          break;
        case 2:  // full
          read_off = (write_off + 2) % R;
          break;
        case 3:  // a little room, possibly odd
          read_off = (write_off + 3 + rng() % 64) % R;
          break;
        case 4:  // the block fills the room up to the gap exactly
          read_off = (write_off + count * sb + 2) % R;
          break;
        case 5:  // far more than the room, possibly the whole ring
          count = R / sb + rng() % 64;
          if (rng() % 2) read_off = write_off;
          break;
        case 6:  // odd count, stereo or not, that fits
          count |= 1;
          read_off = write_off;
          break;
        default:
          break;
      }
      uint32_t tail = (kind == 7) ? 1 + rng() % 3 : 0;
      uint32_t start = rng() % (uint32_t)(source.size() - count);
      SCOPED_TRACE(testing::Message() << "trial " << t << " kind " << kind);
      check_pass(d, source.data() + start, count * 4 + tail, read_off, write_off, canary);
      if (HasFailure()) return;
      kinds_seen[kind]++;
    }
    for (uint32_t k = 0; k < 8; k++) EXPECT_GT(kinds_seen[k], 0u);
    expect_ring_untouched(d, canary);
  });
  test_driver_free(d);
}

// Every format by every form the tests run.
std::vector<RandomRow> random_rows() {
  uint32_t forms = (uint32_t)test_forms().size();
  std::vector<RandomRow> rows;
  for (uint32_t flags : {M8, S8, M16, S16})
    for (uint32_t form = 0; form < forms; form++) rows.push_back({flags, form});
  return rows;
}

// The row's name: the test's, and the parameter in a failure's report.
std::string random_row_name(const RandomRow& row) {
  static const char* const formats[] = {"mono8", "mono16", "stereo8", "stereo16"};
  return std::string(formats[row.flags]) + "_" + test_forms()[row.form].name;
}

void PrintTo(const RandomRow& row, std::ostream* os) { *os << random_row_name(row); }

INSTANTIATE_TEST_SUITE_P(Formats, MixRandom, ::testing::ValuesIn(random_rows()),
                         [](const ::testing::TestParamInfo<RandomRow>& info) {
                           return random_row_name(info.param);
                         });

// Several passes in a row, as the mixer makes them, the ring drained by hand
// in between: each pass starts where the last ended, across many wraps.
TEST(MixSequence, ConsecutivePassesContinueWhereTheLastEnded) {
  for (uint32_t flags : {M8, S8, M16, S16}) {
    SCOPED_TRACE(flags);
    CaptureDriver* d = test_driver_new(flags, 22050);
    std::vector<int32_t> block = random_block(4411, 40 + flags);
    d->build_buffer = block.data();
    d->build_bytes = (uint32_t)block.size() * 4;
    std::vector<uint8_t> want =
        ref_bytes(block.data(), block.size(), format_sample_bytes(flags) == 2);
    for (uint32_t pass = 0; pass < 600; pass++) {
      uint8_t* start = d->write_pos;
      FLT_postmix_process(d);
      ASSERT_EQ(ring_used_bytes(d, start, d->write_pos), want.size()) << "pass " << pass;
      for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(d->ring_base[(ring_offset(d, start) + i) % R], want[i]) << "pass " << pass;
      d->read_pos = d->write_pos;  // drained
    }
    test_driver_free(d);
  }
}

}  // namespace
