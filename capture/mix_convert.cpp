// The mixing-pass functions: the mixed block goes into the capture ring.
#include "capture/mix_convert.h"

#include "capture/capture_driver.h"
#include "provider/provider.h"

// Mixer thread, before each pass. Does nothing.
void ZRN_CALL FLT_premix_process(CaptureDriver*) {}

// Mixer thread, after each pass. Never blocks, allocates or takes a lock:
// converts as much of the build buffer as the ring has room for and drops the
// rest without a trace. Looks at neither `active` nor the file.
// - build_bytes not a multiple of 4: the last 1 to 3 bytes are ignored; 0 to 3
//   bytes convert nothing.
// - A full ring (free space 0) stores nothing and leaves write_pos alone.
// - 16-bit with an odd free space leaves the odd byte free.
// - When the ring cuts a stereo block short, the samples taken are rounded
//   down to whole frames, so the channels never trade places later in the
//   file. A block that fits is taken whole, even an odd stereo count (a host
//   error), as the flat run the host laid out.
// Undefined for a record not returned by FLT_open_driver or being closed.
void ZRN_CALL FLT_postmix_process(CaptureDriver* d) {
  uint32_t count = d->build_bytes / 4;
  // Acquire: the bytes before read_pos have been written out; their space is ours.
  uint8_t* rp = ring_load_acquire(&d->read_pos);
  uint8_t* wp = d->write_pos;  // only this thread writes it
  uint32_t free_bytes = ring_free_bytes(d, rp, wp);
  bool wide = (d->format_flags & FORMAT_16BIT) != 0;
  uint32_t shift = wide ? 1u : 0u;  // bytes per sample, as a shift: no divide per call
  uint32_t n = free_bytes >> shift;
  if (n >= count) {
    n = count;
  } else if (d->format_flags & FORMAT_STEREO) {
    n &= ~1u;
  }
  if (n == 0) return;
  ConvertRunFn run = wide ? g_convert.to16 : g_convert.to8;
  // At most two contiguous runs: up to ring_end, then from ring_base.
  uint32_t to_end = (uint32_t)(d->ring_end - wp) >> shift;
  uint32_t first = n < to_end ? n : to_end;
  run(d->build_buffer, wp, first);
  if (n > first) run(d->build_buffer + first, d->ring_base, n - first);
  // Release: the sample bytes above are in the ring before the writer can see them.
  ring_store_release(&d->write_pos, ring_advance(d, wp, n << shift));
}
