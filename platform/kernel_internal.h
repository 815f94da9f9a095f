// Shared between the POSIX kernel stand-in's own files (libkernel32); not
// part of its API. The handles and files, the events and threads, the render
// clock and the test fault table each live in a file of their own and meet
// here.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>

#include "platform/kernel_faults.h"
#include "platform/win_kernel.h"

enum ObjectKind { OBJ_FILE = 1, OBJ_EVENT, OBJ_THREAD };

// What every HANDLE points to; the kind says what it is.
struct KernelObject {
  ObjectKind kind;
  // Files.
  int fd;
  dev_t dev;
  ino_t ino;
  KernelObject* next_file;  // in the open-file list, under its lock
  // Events and threads: `signalled` under `lock`, waiters on `cond`.
  pthread_mutex_t lock;
  pthread_cond_t cond;
  int signalled;
  int manual_reset;
  KernelWaitStats waits;  // for tests (kernel_wait_stats)
  uint32_t expiries;      // time-outs asked for by kernel_expire_wait, not yet taken
  // Threads.
  pthread_t tid;
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
  int refs;  // the handle and the running thread; freed when both let go
};

// ---- handles (kernel_files_posix.cpp) ----

// Handles created and not yet closed; kernel_live_handles reads it.
extern std::atomic<int32_t> g_live_handles;
// A new object of `kind`, counted as a live handle; its condition measures
// timed waits on the monotonic clock. Null when out of memory.
KernelObject* object_new(ObjectKind kind);
// Frees `o` without touching the handle count (the caller's business).
void object_free(KernelObject* o);
// `h` as an object of `kind`; null for a null, invalid or other handle.
KernelObject* as_object(HANDLE h, ObjectKind kind);
// Drops one reference to a thread object; the last one frees it.
void thread_release(KernelObject* o);

// ---- threads (kernel_threads_posix.cpp) ----

// Threads whose routine has not yet returned; kernel_live_threads reads it.
extern std::atomic<int32_t> g_live_threads;

// ---- the render clock (kernel_clock_posix.cpp) ----

// A wait on the render clock: a slot on the waiter's stack, listed while the
// waiter is inside its wait and the run it started in goes on.
struct ClockWait {
  uint64_t deadline_us;
  pthread_mutex_t* lock;  // the waiter's: the object's, or Sleep's own
  pthread_cond_t* cond;
  int expired;      // under `lock`: the clock has passed the deadline, or its run ended
  ClockWait* next;  // under the clock's lock, while listed
};

// Any thread, holding no lock. Lists `w` for a wait of `milliseconds` when
// the render clock runs; false (nothing listed) when waits measure
// wall-clock time. The clock ends it by setting `w->expired` under `lock`
// and waking `cond`.
bool clock_wait_begin(ClockWait* w, DWORD milliseconds, pthread_mutex_t* lock,
                      pthread_cond_t* cond);
// The waiter of `w`, holding no lock, as it leaves its wait: unlists `w` if
// it is still listed. `timed_out`: its time ended it, not its event; the
// thread then counts as awake (kernel_render_clock_awake) until it begins
// its next wait on the clock.
void clock_wait_end(ClockWait* w, bool timed_out);

// ---- the test fault table (kernel_faults_posix.cpp) ----

// Any thread. Counts the call and says whether it is to misbehave, and how
// (`mode` may be null).
bool fault_hit(KernelCall call, KernelFaultMode* mode);
// At the start of WriteFile and Sleep: the test's hook, if one is set.
void fault_on_write(HANDLE file, DWORD bytes);
void fault_on_sleep(DWORD milliseconds);
// True while a test holds the finite waits on events (kernel_hold_timeouts).
bool fault_timeouts_held(void);
