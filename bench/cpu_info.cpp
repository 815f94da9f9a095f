/*
 * Fills a CpuInfo from raw cpuid registers in one pass. Leaf 1 steers the rest: its ecx bits
 * decide whether the hypervisor leaf is read and whether xgetbv is run. Feature words from leaves
 * 1 and 7 then give the extension list, and are combined with the saved-state flags for the two
 * usable-feature results.
 */
#include "bench/cpu_info.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

static void regs(unsigned leaf, unsigned sub, unsigned r[4]) {
  __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
}

// The buffer holds the longest text, 12 words or 48 bytes, plus a terminating zero; text ends at
// the first zero byte, and all-space text gives an empty string.
static std::string text_of(const unsigned* words, int count) {
  char s[49] = {};
  memcpy(s, words, (size_t)count * 4);
  std::string t(s);
  size_t a = t.find_first_not_of(' ');
  size_t b = t.find_last_not_of(' ');
  return a == std::string::npos ? "" : t.substr(a, b - a + 1);
}

CpuInfo cpu_info(void) {
  CpuInfo c{};
  unsigned r[4];
  unsigned max = __get_cpuid_max(0, nullptr);
  if (max == 0) return c;
  regs(0, 0, r);
  unsigned v[3] = {r[1], r[3], r[2]};  // ebx, edx, ecx
  c.vendor = text_of(v, 3);
  regs(1, 0, r);
  unsigned eax1 = r[0], ecx1 = r[2], edx1 = r[3];
  unsigned base_family = (eax1 >> 8) & 0xF, base_model = (eax1 >> 4) & 0xF;
  c.family = base_family == 0xF ? base_family + ((eax1 >> 20) & 0xFF) : base_family;
  // For eax1 = 0x906EA the family is 6, base model 0xE and extended model 9, giving model 0x9E and
  // stepping 10.
  c.model = (base_family == 0xF || base_family == 6) ? base_model | (((eax1 >> 16) & 0xF) << 4)
                                                     : base_model;
  c.stepping = eax1 & 0xF;
  if (ecx1 & (1u << 31)) {
    regs(0x40000000, 0, r);
    // Register order here is ebx, ecx, edx, unlike the vendor's.
    unsigned h[3] = {r[1], r[2], r[3]};
    c.hypervisor = text_of(h, 3);
  }
  // clang's cpuid.h returns the count as int, gcc's as unsigned.
  if ((unsigned)__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
    unsigned b[12];
    for (unsigned i = 0; i < 3; i++) regs(0x80000002 + i, 0, b + 4 * i);
    c.brand = text_of(b, 12);
  }
  if (ecx1 & (1u << 27)) {  // OSXSAVE: xgetbv may be run
    unsigned lo, hi;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    c.ymm_saved = (lo & 0x06) == 0x06;
    // An lo of 0x07 passes the YMM test but fails this one, which needs bits 5 to 7 too.
    c.zmm_saved = (lo & 0xE6) == 0xE6;
  }
  struct Bit {
    const char* name;
    unsigned leaf_reg;  // 0: leaf 1 edx, 1: leaf 1 ecx, 2: leaf 7 ebx, 3: leaf 7 ecx, 4: leaf 7 edx
    unsigned bit;
  };
  static const Bit k_bits[] = {
      {"sse2", 0, 26},
      {"sse3", 1, 0},
      {"ssse3", 1, 9},
      {"sse4.1", 1, 19},
      {"sse4.2", 1, 20},
      {"avx", 1, 28},
      {"avx2", 2, 5},
      {"avx512f", 2, 16},
      {"avx512dq", 2, 17},
      {"avx512cd", 2, 28},
      {"avx512bw", 2, 30},
      {"avx512vl", 2, 31},
      {"avx512vbmi", 3, 1},
      {"avx512vbmi2", 3, 6},
      {"avx512vnni", 3, 11},
      {"avx512bitalg", 3, 12},
      {"avx512vpopcntdq", 3, 14},
      {"avx512vp2intersect", 4, 8},
  };
  // Indexed by leaf_reg, so the order must match; without leaf 7 its words stay zero and its names
  // are left out.
  unsigned words[5] = {edx1, ecx1, 0, 0, 0};
  if (max >= 7) {
    regs(7, 0, r);
    words[2] = r[1];
    words[3] = r[2];
    words[4] = r[3];
  }
  for (const Bit& b : k_bits) {
    if (!(words[b.leaf_reg] & (1u << b.bit))) continue;
    if (!c.extensions.empty()) c.extensions += ' ';
    c.extensions += b.name;
  }
  // The list above ignores saved state; these flags require it.
  c.avx2 = c.ymm_saved && (words[2] & (1u << 5));
  c.avx512bw = c.zmm_saved && (words[2] & (1u << 16)) && (words[2] & (1u << 30));
  return c;
}

#else

CpuInfo cpu_info(void) { return CpuInfo{}; }

#endif
