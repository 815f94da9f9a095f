// Portable pieces of the capture core's tests: a record with a real 1 MiB
// ring, placing its positions and waiting bytes, and running a body once for
// each form of the conversion. Nothing here needs the Linux stand-ins, so the
// programs that use only this file run on the 32-bit Windows target as well.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <vector>

#include "capture/capture_driver.h"
#include "capture/mix_convert.h"
#include "support/file_bytes.h"

// A record as open leaves it before the file: cleared, positions at
// ring_base, a real ring that is not cleared either (the test fills it).
inline CaptureDriver* test_driver_new(uint32_t flags, int32_t rate) {
  CaptureDriver* d = (CaptureDriver*)calloc(1, sizeof(CaptureDriver));
  ring_init(d, (uint8_t*)malloc(CAPTURE_RING_BYTES), CAPTURE_RING_BYTES);
  d->format_flags = flags;
  d->sample_rate = rate;
  return d;
}

inline void test_driver_free(CaptureDriver* d) {
  free(d->ring_base);
  free(d);
}

inline uint32_t ring_offset(const CaptureDriver* d, const uint8_t* p) {
  return (uint32_t)(p - d->ring_base);
}

inline void ring_place(CaptureDriver* d, uint32_t read_off, uint32_t write_off) {
  d->read_pos = d->ring_base + read_off;
  d->write_pos = d->ring_base + write_off;
}

// Puts `bytes` distinct-looking bytes in the ring from `read_off` on, with
// wrap, makes them the waiting bytes and returns them in file order.
inline std::vector<uint8_t> ring_put_waiting(CaptureDriver* d, uint32_t read_off, uint32_t bytes,
                                             uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(bytes);
  for (uint32_t i = 0; i < bytes; i++) {
    out[i] = (uint8_t)rng();
    d->ring_base[(read_off + i) % d->ring_size] = out[i];
  }
  ring_place(d, read_off, (read_off + bytes) % d->ring_size);
  return out;
}

// Forms a test program adds to those this processor lists, for the tests
// below to run as well: the AVX-512 form built on portable intrinsics, where
// the processor cannot run the real one (mix_convert_emulated.cpp).
inline std::vector<ConvertKernels>& test_forms_extra() {
  static std::vector<ConvertKernels> extra;
  return extra;
}

// The forms the tests run: those convert_kernels_available lists, then the
// added ones.
inline std::vector<ConvertKernels> test_forms() {
  const ConvertKernels* list;
  uint32_t n = convert_kernels_available(&list);
  std::vector<ConvertKernels> forms(list, list + n);
  forms.insert(forms.end(), test_forms_extra().begin(), test_forms_extra().end());
  return forms;
}

// Sets g_convert to form `i` of test_forms() for the length of `body`,
// restoring it after.
inline void with_kernel(uint32_t i, const std::function<void(const ConvertKernels&)>& body) {
  std::vector<ConvertKernels> forms = test_forms();
  ASSERT_LT(i, forms.size());
  ConvertKernels saved = g_convert;
  SCOPED_TRACE(forms[i].name);
  g_convert = forms[i];
  body(forms[i]);
  g_convert = saved;
}

// Sets g_convert to each form of test_forms() in turn, restoring it after.
inline void for_each_kernel(const std::function<void(const ConvertKernels&)>& body) {
  uint32_t n = (uint32_t)test_forms().size();
  for (uint32_t i = 0; i < n; i++) with_kernel(i, body);
}
