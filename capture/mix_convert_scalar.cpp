// The conversion rule as written, one sample at a time: the form every
// processor can run and the reference the vector forms match. Kept alone in
// its file so that the benchmarks can build this very loop with other
// compilers and options and set it beside the module's own forms.
#include "capture/mix_convert.h"

void convert_run16_scalar(const int32_t* in, uint8_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    int32_t v = in[i] >> 11;  // arithmetic: rounds toward minus infinity
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    out[2 * i] = (uint8_t)(v & 0xFF);
    out[2 * i + 1] = (uint8_t)((v >> 8) & 0xFF);
  }
}

void convert_run8_scalar(const int32_t* in, uint8_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    int32_t v = in[i] >> 19;
    if (v > 127) v = 127;
    if (v < -128) v = -128;
    out[i] = (uint8_t)(v + 128);  // unsigned 8-bit: 128 is silence
  }
}
