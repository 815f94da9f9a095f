// Opening and closing the filter on a driver: the record's whole life.
#include <string.h>

#include "capture/capture_driver.h"
#include "capture/capture_io.h"
#include "capture/wave_header.h"
#include "provider/provider.h"

// Control side. Acquires, in order, the record, the ring, the stop event, the
// writer thread and the file; a failing step releases what is already held,
// sets the error text and returns null. Reads g_filename only here, so a
// later change of the name affects later opens only. The file is opened
// unshared: a second open on a name still being written fails.
CaptureDriver* ZRN_CALL FLT_open_driver(DigitalDriver driver, int32_t* build_buffer,
                                        uint32_t build_bytes) {
  if (g_filename[0] == 0) {
    provider_set_error("NULL filename");
    return nullptr;
  }
  CaptureDriver* d = (CaptureDriver*)TVO_mem_alloc_lock(sizeof(CaptureDriver));
  if (!d) {
    provider_set_error("Out of memory");
    return nullptr;
  }
  memset(d, 0, sizeof *d);  // plain fields only, so clearing is safe
  d->driver = driver;
  d->build_buffer = build_buffer;
  d->build_bytes = build_bytes;
  uint8_t* ring = (uint8_t*)TVO_mem_alloc_lock(CAPTURE_RING_BYTES);
  if (!ring) {
    TVO_mem_free_lock(d);
    provider_set_error("Could not allocate capture buffer");
    return nullptr;
  }
  ring_init(d, ring, CAPTURE_RING_BYTES);
  // A field the host leaves unset stays 0.
  TVO_digital_configuration(driver, &d->sample_rate, &d->format_flags, nullptr);

  d->stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!d->stop_event) {
    TVO_mem_free_lock(d->ring_base);
    TVO_mem_free_lock(d);
    provider_set_error("Could not create thread event");
    return nullptr;
  }
  // The thread starts idle: it flushes nothing until `active` is 1.
  d->thread = CreateThread(nullptr, 0, capture_io_thread, d, 0, nullptr);
  if (!d->thread) {
    CloseHandle(d->stop_event);
    TVO_mem_free_lock(d->ring_base);
    TVO_mem_free_lock(d);
    provider_set_error("Could not create IO thread");
    return nullptr;
  }

  d->file = CreateFileA(g_filename, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  bool created = d->file != INVALID_HANDLE_VALUE;
  ring_reset(d);
  d->data_bytes = 0;
  // A header that does not land would leave a file that no reader takes for
  // a WAV; the open fails instead and removes the empty file it made.
  if (created && !write_wave_header(d)) {
    CloseHandle(d->file);
    DeleteFileA(g_filename);
    created = false;
  }
  if (!created) {
    // The thread holds the record: stop it before anything is freed.
    SetEvent(d->stop_event);
    WaitForSingleObject(d->thread, INFINITE);
    CloseHandle(d->stop_event);
    CloseHandle(d->thread);
    TVO_mem_free_lock(d->ring_base);
    TVO_mem_free_lock(d);
    provider_set_error("Could not create file");
    return nullptr;
  }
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
  SetEvent(d->stop_event);
  // After the join the writer can no longer flush, so this thread owns the ring.
  WaitForSingleObject(d->thread, INFINITE);
  CloseHandle(d->stop_event);
  CloseHandle(d->thread);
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
