// Conversion of the host's 32-bit mixed samples into the driver's output format.
//
// A mixed sample is on a scale 2^11 times that of 16-bit output. The rule, per
// sample: shift right arithmetically (11 for 16-bit, 19 for 8-bit), clamp to
// the output range, store little-endian; 8-bit output is offset by 128.
#pragma once

#include <stdint.h>

// Converts `count` samples from `in` to `out`, which holds count * 2 (16-bit)
// or count (8-bit) bytes. No alignment is assumed; count may be 0.
typedef void (*ConvertRunFn)(const int32_t* in, uint8_t* out, uint32_t count);

struct ConvertKernels {
  const char* name;
  ConvertRunFn to16;
  ConvertRunFn to8;
};

// The literal rule, one sample at a time: the reference every faster form matches.
void convert_run16_scalar(const int32_t* in, uint8_t* out, uint32_t count);
void convert_run8_scalar(const int32_t* in, uint8_t* out, uint32_t count);

// The forms this processor can run, slowest (the scalar rule) first, fastest last.
uint32_t convert_kernels_available(const ConvertKernels** list);

// The form FLT_postmix_process uses; picked once when the module loads.
extern ConvertKernels g_convert;
