// The writer thread and the flush: the only path from the ring to the disk.
#include "capture/capture_io.h"

#include "capture/capture_driver.h"
#include "capture/wave_header.h"

std::atomic_flag g_flush_lock = ATOMIC_FLAG_INIT;

static void flush_lock_take(void) {
  // Acquire: what the previous holder wrote to its file comes before our writes.
  while (g_flush_lock.test_and_set(std::memory_order_acquire)) Sleep(0);
}

static void flush_lock_give(void) { g_flush_lock.clear(std::memory_order_release); }

// Brings the header up to date after a flush that appended bytes, so that a
// killed process leaves a file whose header never counts more than it holds,
// then puts the file position back at the end (the high part makes it a
// 64-bit seek, so files past 2 GiB work). If the file cannot be put back at
// its end, appending stops: a later piece would land over earlier samples.
// An end whose low part is 0xFFFFFFFF reads as such a failure too: only an
// 8-bit mono file ends there, 8 bytes short of the header's limit, so at most
// those 8 bytes go unwritten.
static void refresh_header(CaptureDriver* d) {
  write_wave_header(d);
  LONG high = 0;
  if (SetFilePointer(d->file, 0, &high, FILE_END) == INVALID_SET_FILE_POINTER)
    d->append_stopped = 1;
}

void flush_capture_ring(CaptureDriver* d) {
  flush_lock_take();
  uint32_t limit = wave_data_limit(d);
  uint32_t frame = capture_frame_bytes(d);
  uint8_t* rp = d->read_pos;  // only this thread writes it
  bool appended = false;
  for (;;) {
    // Acquire: the sample bytes before write_pos are in the ring before we read them.
    uint8_t* wp = ring_load_acquire(&d->write_pos);
    if (wp == rp) break;
    uint8_t* run_end = wp > rp ? wp : d->ring_end;  // wrapped data goes up to ring_end first
    uint32_t k = (uint32_t)(run_end - rp);
    if (k > FLUSH_CHUNK_BYTES) k = FLUSH_CHUNK_BYTES;
    // Past the header's limit, or once the file ends inside a frame, pieces
    // leave the ring unwritten: the file stays a valid WAV whose samples are
    // all in step.
    uint32_t room = d->data_bytes < limit ? limit - d->data_bytes : 0;
    uint32_t want = d->append_stopped ? 0 : k < room ? k : room;
    DWORD written = 0;
    if (want) {
      WriteFile(d->file, rp, want, &written, nullptr);
      if (written > want) written = want;
      // A write that fails outright loses its piece, whole frames, and later
      // pieces follow. So do those of a write that falls short on a frame
      // boundary (in 8-bit mono every one does): the rest of its piece is
      // lost, whole frames too. One that ends inside a frame would shift
      // every later sample, so appending stops there for good.
      if (written != 0 && written < want && (d->data_bytes + written) % frame != 0)
        d->append_stopped = 1;
    }
    Sleep(0);
    rp = ring_advance(d, rp, k);
    // Release: we have finished reading these bytes; their space goes back to the mixer.
    ring_store_release(&d->read_pos, rp);
    d->data_bytes += written;
    appended |= written != 0;
  }
  if (appended) refresh_header(d);
  flush_lock_give();
}

DWORD WINAPI capture_io_thread(LPVOID parameter) {
  CaptureDriver* d = (CaptureDriver*)parameter;
  while (WaitForSingleObject(d->stop_event, IO_POLL_MS) == WAIT_TIMEOUT) {
    // Acquire: when active reads 1, the reset positions and the header are in place.
    if (active_load_acquire(&d->active)) flush_capture_ring(d);
  }
  return 0;
}
