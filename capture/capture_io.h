// The driver's writer thread and the flush that moves the ring into the file.
#pragma once

#include <stdint.h>

#include <atomic>

#include "capture/capture_limits.h"
#include "platform/win_kernel.h"

struct CaptureDriver;

// One for the whole process: serialises every flush of every driver.
// A test-and-set lock; waiters yield with Sleep(0).
extern std::atomic_flag g_flush_lock;

// Writer thread, or close after the thread has ended; never the mixer.
// Writes every waiting byte, including bytes that arrive while it runs, in
// pieces of at most FLUSH_CHUNK_BYTES, then brings the header up to date.
// An empty ring takes and releases the lock and writes nothing. A piece whose
// write fails, or falls short on a frame boundary, is lost (whole frames) and
// later pieces follow; once the file ends inside a frame, or past the
// header's limit, pieces leave the ring unwritten.
void flush_capture_ring(CaptureDriver* d);

// The writer thread's routine: waits IO_POLL_MS on stop_event, flushes when
// capture is active, and waits again; returns 0 once the event is set or the
// wait fails.
DWORD WINAPI capture_io_thread(LPVOID parameter);
