// Built with -O2 -fno-tree-vectorize (see CMakeLists.txt), so that the loop
// stays one sample per step as written.
#include "bench/reference_rule.h"

#include "capture/capture_driver.h"

void reference_postmix(CaptureDriver* d) {
  uint32_t count = d->build_bytes / 4;
  uint8_t* rp = ring_load_acquire(&d->read_pos);
  uint8_t* wp = d->write_pos;
  uint32_t free_bytes = ring_free_bytes(d, rp, wp);
  const int32_t* in = d->build_buffer;
  bool wide = (d->format_flags & FORMAT_16BIT) != 0;
  uint32_t n = wide ? free_bytes / 2 : free_bytes;
  if (n >= count) {
    n = count;
  } else if (d->format_flags & FORMAT_STEREO) {
    n &= ~1u;  // a cut block ends on a whole frame, as the module cuts it
  }
  // Release, per sample: its bytes are in the ring before write_pos covers them.
  if (wide) {
    for (uint32_t i = 0; i < n; i++) {
      int32_t v = in[i] >> 11;
      if (v > 32767) v = 32767;
      if (v < -32768) v = -32768;
      wp[0] = (uint8_t)(v & 0xFF);
      wp[1] = (uint8_t)((v >> 8) & 0xFF);
      wp = ring_advance(d, wp, 2);
      ring_store_release(&d->write_pos, wp);
    }
  } else {
    for (uint32_t i = 0; i < n; i++) {
      int32_t v = in[i] >> 19;
      if (v > 127) v = 127;
      if (v < -128) v = -128;
      wp[0] = (uint8_t)(v + 128);
      wp = ring_advance(d, wp, 1);
      ring_store_release(&d->write_pos, wp);
    }
  }
}
