// The per-driver capture record and its ring.
//
// One CaptureDriver exists for each host driver the filter is open on; its
// address is the filter's handle in the host's hands. The record and the ring
// storage come from the host's allocator and belong to the module from
// FLT_open_driver until FLT_close_driver.
//
// The ring lets the mixer and the disk run at their own pace without a lock:
// the mixer thread alone writes `write_pos`, the driver's writer thread alone
// writes `read_pos`. Both always lie in [ring_base, ring_end). Equal positions
// mean empty: the producer always leaves at least 2 bytes free before
// `read_pos`, so at most ring_size - 2 bytes ever wait and `write_pos` never
// catches up with `read_pos`.
#pragma once

#include <stdint.h>

#include <atomic>

#include "capture/capture_limits.h"
#include "platform/win_kernel.h"
#include "provider/host_api.h"

struct CaptureDriver {
  DigitalDriver driver;   // host driver handle given at open
  int32_t* build_buffer;  // host's mixed block; read only, owned by the host
  uint32_t build_bytes;   // size of build_buffer in bytes
  uint8_t* ring_base;     // ring storage; null once freed
  uint8_t* ring_end;      // ring_base + ring_size
  uint32_t ring_size;     // CAPTURE_RING_BYTES
  uint8_t* read_pos;      // writer thread writes (release); mixer reads (acquire)
  uint8_t* write_pos;     // mixer writes (release); writer thread reads (acquire)
  uint32_t active;        // control side writes (release); writer thread reads (acquire)
  int32_t sample_rate;    // Hz, from the host; 0 if it did not say
  uint32_t format_flags;  // FORMAT_16BIT | FORMAT_STEREO, from the host
  HANDLE file;            // output file; control side opens and closes it
  HANDLE thread;          // the driver's writer thread
  HANDLE stop_event;      // manual reset; set by close to end the writer thread
  uint32_t data_bytes;    // sample bytes in the file; writer thread, then close
  // Past the fields above, which stay in their order:
  uint32_t append_stopped;  // writer thread; 1 once appending could put samples out of step
};

// The positions and `active` are plain fields, so that the record can be
// cleared with memset straight after allocation; the threads that share them
// go through these atomic accessors.
inline uint8_t* ring_load_acquire(uint8_t** pos) {
  return std::atomic_ref<uint8_t*>(*pos).load(std::memory_order_acquire);
}
inline void ring_store_release(uint8_t** pos, uint8_t* value) {
  std::atomic_ref<uint8_t*>(*pos).store(value, std::memory_order_release);
}
inline uint32_t active_load_acquire(uint32_t* flag) {
  return std::atomic_ref<uint32_t>(*flag).load(std::memory_order_acquire);
}
inline void active_store_release(uint32_t* flag, uint32_t value) {
  std::atomic_ref<uint32_t>(*flag).store(value, std::memory_order_release);
}

// Control side, before any other thread can use the ring: gives the record
// `size` bytes of `storage` (not cleared: only converted bytes ever reach the
// file) and empties it. `size` is even, so 16-bit samples never straddle
// ring_end.
inline void ring_init(CaptureDriver* d, uint8_t* storage, uint32_t size) {
  d->ring_base = storage;
  d->ring_size = size;
  d->ring_end = storage + size;
  d->read_pos = d->write_pos = storage;
}

// Control side, while the writer thread cannot flush (`active` is 0) and the
// mixer does not run for the record: both positions back to ring_base, so
// the ring is empty.
inline void ring_reset(CaptureDriver* d) { d->read_pos = d->write_pos = d->ring_base; }

// Bytes the producer may fill: the distance from `wp` forward to `rp` (the
// whole ring when they are equal), less the 2-byte gap. 0 when the ring is full.
inline uint32_t ring_free_bytes(const CaptureDriver* d, const uint8_t* rp, const uint8_t* wp) {
  uint32_t distance = rp > wp ? (uint32_t)(rp - wp) : d->ring_size - (uint32_t)(wp - rp);
  return distance > RING_GAP_BYTES ? distance - RING_GAP_BYTES : 0;
}

// Bytes waiting for the disk, from `rp` forward to `wp`.
inline uint32_t ring_used_bytes(const CaptureDriver* d, const uint8_t* rp, const uint8_t* wp) {
  return wp >= rp ? (uint32_t)(wp - rp) : d->ring_size - (uint32_t)(rp - wp);
}

// `pos` moved forward by k with wrap. k is below ring_size, so one wrap is
// enough. The wrap is worked out from the distance to ring_end, so no pointer
// past the ring is ever formed; the caller stores the result once, so the
// other thread never sees a position equal to ring_end.
inline uint8_t* ring_advance(const CaptureDriver* d, uint8_t* pos, uint32_t k) {
  uint32_t to_end = (uint32_t)(d->ring_end - pos);
  return k < to_end ? pos + k : d->ring_base + (k - to_end);
}

// Channels and bytes per sample of the driver's output format.
inline uint32_t capture_channels(const CaptureDriver* d) {
  return (d->format_flags & FORMAT_STEREO) ? 2u : 1u;
}
inline uint32_t capture_sample_bytes(const CaptureDriver* d) {
  return (d->format_flags & FORMAT_16BIT) ? 2u : 1u;
}
inline uint32_t capture_frame_bytes(const CaptureDriver* d) {
  return capture_channels(d) * capture_sample_bytes(d);
}
