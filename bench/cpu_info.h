// The processor as it reports itself through cpuid, for the benchmarks'
// headings: vendor, brand, family, model and stepping, the hypervisor when
// there is one, the vector extensions and whether the system saves their
// registers. Builds for every target; off x86 everything is empty.
#pragma once

#include <string>

struct CpuInfo {
  std::string vendor;                // leaf 0, e.g. the 12-character vendor string
  std::string brand;                 // leaves 0x80000002-4, trimmed
  std::string hypervisor;            // leaf 0x40000000 when leaf 1 says one runs us; else empty
  unsigned family, model, stepping;  // decoded with the extended fields
  std::string extensions;            // the vector extensions present, space-separated
  bool ymm_saved, zmm_saved;         // XCR0: the system saves YMM, and ZMM with the opmasks
  bool avx2, avx512bw;               // usable: the instructions and the saved state
};

CpuInfo cpu_info(void);
