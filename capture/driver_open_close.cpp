// Opening and closing the filter on a driver: the record's whole life.
#include <string.h>

#include "capture/capture_driver.h"
#include "capture/capture_io.h"
#include "capture/wave_header.h"
#include "provider/provider.h"

// What a failing open holds, each step including the ones before it, in the
// order the open acquires them.
enum OpenHeld {
  HELD_NOTHING = 0,
  HELD_RECORD,  // the cleared record
  HELD_RING,    // and its ring storage
  HELD_EVENT,   // and the stop event
  HELD_THREAD,  // and the running writer thread
  HELD_FILE,    // and the created file, which must go again
};

// Control side. Ends the writer thread and closes both its handles. The
// thread holds the record until it returns, so nothing may be freed before.
static void writer_stop(CaptureDriver* d) {
  SetEvent(d->stop_event);
  WaitForSingleObject(d->thread, INFINITE);
  CloseHandle(d->stop_event);
  CloseHandle(d->thread);
}

// The one way out of a failing open: releases what `held` says, newest
// first, sets the error text and gives the null the open returns.
static CaptureDriver* open_fail(CaptureDriver* d, OpenHeld held, const char* text) {
  if (held >= HELD_FILE) {
    CloseHandle(d->file);
    DeleteFileA(g_filename);
  }
  if (held >= HELD_THREAD) {
    writer_stop(d);
  } else if (held >= HELD_EVENT) {
    CloseHandle(d->stop_event);
  }
  if (held >= HELD_RING) TVO_mem_free_lock(d->ring_base);
  if (held >= HELD_RECORD) TVO_mem_free_lock(d);
  provider_set_error(text);
  return nullptr;
}

// Control side. Acquires, in order, the record, the ring, the stop event, the
// writer thread and the file; a failing step releases what is already held,
// sets the error text and returns null. Reads g_filename only here, so a
// later change of the name affects later opens only. The file is opened
// unshared: a second open on a name still being written fails.
CaptureDriver* ZRN_CALL FLT_open_driver(DigitalDriver driver, int32_t* build_buffer,
                                        uint32_t build_bytes) {
  if (g_filename[0] == 0) return open_fail(nullptr, HELD_NOTHING, "NULL filename");
  CaptureDriver* d = (CaptureDriver*)TVO_mem_alloc_lock(sizeof(CaptureDriver));
  if (!d) return open_fail(nullptr, HELD_NOTHING, "Out of memory");
  memset(d, 0, sizeof *d);  // plain fields only, so clearing is safe
  d->driver = driver;
  d->build_buffer = build_buffer;
  d->build_bytes = build_bytes;
  uint8_t* ring = (uint8_t*)TVO_mem_alloc_lock(CAPTURE_RING_BYTES);
  if (!ring) return open_fail(d, HELD_RECORD, "Could not allocate capture buffer");
  ring_init(d, ring, CAPTURE_RING_BYTES);
  // A field the host leaves unset stays 0.
  TVO_digital_configuration(driver, &d->sample_rate, &d->format_flags, nullptr);

  d->stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!d->stop_event) return open_fail(d, HELD_RING, "Could not create thread event");
  // The thread starts idle: it flushes nothing until `active` is 1.
  d->thread = CreateThread(nullptr, 0, capture_io_thread, d, 0, nullptr);
  if (!d->thread) return open_fail(d, HELD_EVENT, "Could not create IO thread");

  d->file = CreateFileA(g_filename, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  if (d->file == INVALID_HANDLE_VALUE) return open_fail(d, HELD_THREAD, "Could not create file");
  ring_reset(d);
  d->data_bytes = 0;
  // A header that does not land would leave a file that no reader takes for
  // a WAV; the open fails instead and removes the empty file it made.
  if (!write_wave_header(d)) return open_fail(d, HELD_FILE, "Could not create file");
  // Release: the reset positions and the header come before the writer's first flush.
  active_store_release(&d->active, 1);
  return d;
}

// Control side, once per record that open returned, after the host's last
// mixing pass on it. Stops and joins the writer, writes what is left in the
// ring, makes the header final, closes the file and frees everything.
// Always 0. A second close of the same record, or a close of anything open
// did not return, is a host error and undefined.
int32_t ZRN_CALL FLT_close_driver(CaptureDriver* d) {
  // After the join the writer can no longer flush, so this thread owns the ring.
  writer_stop(d);
  if (d->active) {
    d->active = 0;
    flush_capture_ring(d);
    write_wave_header(d);
    CloseHandle(d->file);
  }
  if (d->ring_base) {
    TVO_mem_free_lock(d->ring_base);
    d->ring_base = nullptr;
  }
  TVO_mem_free_lock(d);
  return 0;
}
