// POSIX stand-in for the Windows kernel calls the module uses (libkernel32).
//
// Every HANDLE points to a KernelObject; the kind says what it is. Files keep
// Windows' exclusive-open rule, events are Windows events, and a thread handle
// is signalled when its routine returns. Calls that can fail pass through one
// fault table that only tests arm (kernel_faults.h).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "kernel_clock.h"
#include "kernel_faults.h"
#include "win_kernel.h"

enum ObjectKind { OBJ_FILE = 1, OBJ_EVENT, OBJ_THREAD };

struct KernelObject {
  ObjectKind kind;
  // Files.
  int fd;
  dev_t dev;
  ino_t ino;
  KernelObject* next_file;  // in g_open_files, under g_files_lock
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

struct FaultSlot {
  uint32_t calls;  // calls seen since reset
  uint32_t first;  // first misbehaving call number, 0 when disarmed
  uint32_t last;   // last misbehaving call number, 0 for no end
  KernelFaultMode mode;
};

static pthread_mutex_t g_files_lock = PTHREAD_MUTEX_INITIALIZER;
static KernelObject* g_open_files;  // every open file handle, for the sharing rule

static pthread_mutex_t g_fault_lock = PTHREAD_MUTEX_INITIALIZER;
static FaultSlot g_faults[KCALL_COUNT];

static std::atomic<int32_t> g_live_handles{0};
static std::atomic<int32_t> g_live_threads{0};
static std::atomic<int> g_hold_timeouts{0};
static std::atomic<KernelWriteHook> g_write_hook{nullptr};
static void* g_write_hook_context;
static std::atomic<KernelSleepHook> g_sleep_hook{nullptr};
static void* g_sleep_hook_context;

// Counts the call and says whether it is to misbehave, and how.
static bool fault_hit(KernelCall call, KernelFaultMode* mode) {
  pthread_mutex_lock(&g_fault_lock);
  FaultSlot* slot = &g_faults[call];
  uint32_t n = ++slot->calls;
  bool hit = slot->first != 0 && n >= slot->first && (slot->last == 0 || n <= slot->last);
  if (mode) *mode = slot->mode;
  pthread_mutex_unlock(&g_fault_lock);
  return hit;
}

KERNEL_API void kernel_fault_arm(KernelCall call, uint32_t nth, uint32_t times,
                                 KernelFaultMode mode) {
  if (call < 0 || call >= KCALL_COUNT || nth == 0) return;
  pthread_mutex_lock(&g_fault_lock);
  FaultSlot* slot = &g_faults[call];
  slot->first = slot->calls + nth;
  slot->last = times == 0 ? 0 : slot->first + times - 1;
  slot->mode = mode;
  pthread_mutex_unlock(&g_fault_lock);
}

KERNEL_API void kernel_fault_reset(void) {
  pthread_mutex_lock(&g_fault_lock);
  memset(g_faults, 0, sizeof g_faults);
  pthread_mutex_unlock(&g_fault_lock);
  g_hold_timeouts.store(0);
  g_write_hook.store(nullptr);
  g_sleep_hook.store(nullptr);
}

KERNEL_API uint32_t kernel_call_count(KernelCall call) {
  if (call < 0 || call >= KCALL_COUNT) return 0;
  pthread_mutex_lock(&g_fault_lock);
  uint32_t n = g_faults[call].calls;
  pthread_mutex_unlock(&g_fault_lock);
  return n;
}

KERNEL_API void kernel_set_write_hook(KernelWriteHook hook, void* context) {
  g_write_hook_context = context;
  g_write_hook.store(hook);
}

KERNEL_API void kernel_set_sleep_hook(KernelSleepHook hook, void* context) {
  g_sleep_hook_context = context;
  g_sleep_hook.store(hook);
}

KERNEL_API int32_t kernel_live_handles(void) { return g_live_handles.load(); }
KERNEL_API int32_t kernel_live_threads(void) { return g_live_threads.load(); }
KERNEL_API void kernel_hold_timeouts(int hold) { g_hold_timeouts.store(hold != 0); }

static KernelObject* object_new(ObjectKind kind) {
  KernelObject* o = (KernelObject*)calloc(1, sizeof(KernelObject));
  if (!o) return nullptr;
  o->kind = kind;
  o->fd = -1;
  pthread_mutex_init(&o->lock, nullptr);
  // Timed waits measure their deadline on the monotonic clock; the condition
  // must use the same clock, or every finite wait times out at once.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&o->cond, &attr);
  pthread_condattr_destroy(&attr);
  g_live_handles.fetch_add(1);
  return o;
}

static void object_free(KernelObject* o) {
  pthread_cond_destroy(&o->cond);
  pthread_mutex_destroy(&o->lock);
  free(o);
}

static KernelObject* as_object(HANDLE h, ObjectKind kind) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  KernelObject* o = (KernelObject*)h;
  return o->kind == kind ? o : nullptr;
}

KERNEL_API int kernel_wait_stats(void* object, KernelWaitStats* stats) {
  KernelObject* o = as_object(object, OBJ_EVENT);
  if (!o) o = as_object(object, OBJ_THREAD);
  if (!o || !stats) return 0;
  pthread_mutex_lock(&o->lock);
  *stats = o->waits;
  pthread_mutex_unlock(&o->lock);
  return 1;
}

KERNEL_API void kernel_expire_wait(void* event) {
  KernelObject* o = as_object(event, OBJ_EVENT);
  if (!o) return;
  pthread_mutex_lock(&o->lock);
  o->expiries++;
  pthread_cond_broadcast(&o->cond);
  pthread_mutex_unlock(&o->lock);
}

// ---- files ----

// True when another open handle of this process has the same file.
static bool file_is_open_here(dev_t dev, ino_t ino) {
  for (KernelObject* f = g_open_files; f; f = f->next_file)
    if (f->dev == dev && f->ino == ino) return true;
  return false;
}

// Opens without truncating, checks that nobody else has the file, and only
// then truncates: a refused open never touches the other writer's bytes.
// Only files and devices are taken. The open does not block: on a FIFO with
// no reader it fails at once (a blocking open would wait for a reader for
// ever), as an open on a Windows pipe name fails at once when no server
// waits; a FIFO with a reader is opened, then refused with the other kinds.
// Writes block again, as Windows' do.
KERNEL_API HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                                     LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  if (fault_hit(KCALL_CREATE_FILE, nullptr)) return INVALID_HANDLE_VALUE;
  if (name == nullptr || name[0] == 0 || access != GENERIC_WRITE || disposition != CREATE_ALWAYS)
    return INVALID_HANDLE_VALUE;
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st;
  int flags = -1;
  if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) ||
      (flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  pthread_mutex_lock(&g_files_lock);
  bool refused = false;
  if (share_mode == 0) {
    // Within the process by device and inode, across processes by an
    // advisory lock that lives as long as the descriptor.
    refused = file_is_open_here(st.st_dev, st.st_ino) ||
              (S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0);
  }
  if (!refused && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) refused = true;
  KernelObject* o = refused ? nullptr : object_new(OBJ_FILE);
  if (o) {
    o->fd = fd;
    o->dev = st.st_dev;
    o->ino = st.st_ino;
    o->next_file = g_open_files;
    g_open_files = o;
  }
  pthread_mutex_unlock(&g_files_lock);
  if (!o) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return o;
}

// Writes every byte unless an error stops it; short writes and EINTR are retried.
KERNEL_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                                 LPOVERLAPPED) {
  if (written) *written = 0;
  if (KernelWriteHook hook = g_write_hook.load()) hook(g_write_hook_context, file, bytes);
  KernelObject* o = as_object(file, OBJ_FILE);
  KernelFaultMode mode;
  if (fault_hit(KCALL_WRITE_FILE, &mode)) {
    if (mode == KFAULT_FAIL) return FALSE;
    if (mode == KFAULT_ZERO_WRITE) return o != nullptr;
    bytes /= 2;
  }
  if (!o) return FALSE;
  const char* p = (const char*)buffer;
  DWORD done = 0;
  while (done < bytes) {
    ssize_t n = write(o->fd, p + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (DWORD)n;
  }
  if (written) *written = done;
  return done == bytes;
}

KERNEL_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distance_high,
                                       DWORD method) {
  if (fault_hit(KCALL_SET_FILE_POINTER, nullptr)) return INVALID_SET_FILE_POINTER;
  KernelObject* o = as_object(file, OBJ_FILE);
  if (!o) return INVALID_SET_FILE_POINTER;
  // With a high part the distance is 64-bit; without, the low part is signed.
  int64_t offset = distance_high
                       ? (int64_t)(((uint64_t)(uint32_t)*distance_high << 32) | (uint32_t)distance)
                       : (int64_t)distance;
  int whence = method == FILE_BEGIN     ? SEEK_SET
               : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END     ? SEEK_END
                                        : -1;
  if (whence < 0) return INVALID_SET_FILE_POINTER;
  off_t at = lseek(o->fd, (off_t)offset, whence);
  if (at < 0) return INVALID_SET_FILE_POINTER;
  if (distance_high) *distance_high = (LONG)((uint64_t)at >> 32);
  return (DWORD)(uint64_t)at;
}

// Like Windows, removes files only: a device name such as /dev/full is refused.
KERNEL_API BOOL WINAPI DeleteFileA(LPCSTR name) {
  struct stat st;
  if (name == nullptr || lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
  return unlink(name) == 0;
}

// ---- the render clock ----

// A wait on the render clock is a slot on the waiter's stack, listed in
// g_clock_waits only while its waiter is inside the wait. The clock's side
// takes g_clock_lock and then a slot's lock to end it; a waiter holds either
// lock alone, never both, so the order cannot invert, and since a waiter
// needs g_clock_lock to unlist its slot, the clock never touches a slot (or
// the object it sleeps on) that is gone.
struct ClockWait {
  uint64_t deadline_us;
  pthread_mutex_t* lock;  // the waiter's: the object's, or Sleep's own
  pthread_cond_t* cond;
  int expired;  // under `lock`: the clock has passed the deadline
  ClockWait* next;
};

static pthread_mutex_t g_clock_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_clock_on;           // under g_clock_lock
static uint64_t g_clock_now_us;  // under g_clock_lock
static ClockWait* g_clock_waits;  // under g_clock_lock

// Lists `w` for a wait of `milliseconds` when the render clock runs; false
// (nothing listed) when waits measure wall-clock time.
static bool clock_wait_begin(ClockWait* w, DWORD milliseconds, pthread_mutex_t* lock,
                             pthread_cond_t* cond) {
  pthread_mutex_lock(&g_clock_lock);
  bool on = g_clock_on != 0;
  if (on) {
    w->deadline_us = g_clock_now_us + (uint64_t)milliseconds * 1000;
    w->lock = lock;
    w->cond = cond;
    w->expired = w->deadline_us <= g_clock_now_us;
    w->next = g_clock_waits;
    g_clock_waits = w;
  }
  pthread_mutex_unlock(&g_clock_lock);
  return on;
}

// Unlists `w`. The waiter holds no other lock.
static void clock_wait_end(ClockWait* w) {
  pthread_mutex_lock(&g_clock_lock);
  for (ClockWait** p = &g_clock_waits; *p; p = &(*p)->next)
    if (*p == w) {
      *p = w->next;
      break;
    }
  pthread_mutex_unlock(&g_clock_lock);
}

// Under g_clock_lock: ends each listed wait that `all` or the clock's time has
// reached. The slot's lock makes the flag and the wake-up one step for a
// waiter that checks the flag under that lock.
static void clock_expire_due(bool all) {
  for (ClockWait* w = g_clock_waits; w; w = w->next) {
    if (!all && w->deadline_us > g_clock_now_us) continue;
    pthread_mutex_lock(w->lock);
    if (!w->expired) {
      w->expired = 1;
      pthread_cond_broadcast(w->cond);
    }
    pthread_mutex_unlock(w->lock);
  }
}

KERNEL_API void kernel_render_clock_start(void) {
  pthread_mutex_lock(&g_clock_lock);
  // Waits left from an earlier run end now, not at a deadline of the new one.
  clock_expire_due(true);
  g_clock_on = 1;
  g_clock_now_us = 0;
  pthread_mutex_unlock(&g_clock_lock);
}

KERNEL_API void kernel_render_clock_stop(void) {
  pthread_mutex_lock(&g_clock_lock);
  g_clock_on = 0;
  clock_expire_due(true);
  pthread_mutex_unlock(&g_clock_lock);
}

KERNEL_API void kernel_render_clock_advance(uint64_t now_us) {
  pthread_mutex_lock(&g_clock_lock);
  if (g_clock_on && now_us > g_clock_now_us) {
    g_clock_now_us = now_us;
    clock_expire_due(false);
  }
  pthread_mutex_unlock(&g_clock_lock);
}

KERNEL_API int kernel_render_clock_next(uint64_t* at_us) {
  pthread_mutex_lock(&g_clock_lock);
  bool found = false;
  uint64_t at = UINT64_MAX;
  if (g_clock_on)
    for (ClockWait* w = g_clock_waits; w; w = w->next) {
      // `expired` is the waiter's; its deadline is enough here, since the
      // clock only expires what its time has reached.
      if (w->deadline_us > g_clock_now_us && w->deadline_us < at) {
        at = w->deadline_us;
        found = true;
      }
    }
  pthread_mutex_unlock(&g_clock_lock);
  if (at_us) *at_us = found ? at : 0;
  return found;
}

// ---- events and threads ----

KERNEL_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state,
                                      LPCSTR) {
  if (fault_hit(KCALL_CREATE_EVENT, nullptr)) return nullptr;
  KernelObject* o = object_new(OBJ_EVENT);
  if (!o) return nullptr;
  o->manual_reset = manual_reset != 0;
  o->signalled = initial_state != 0;
  return o;
}

KERNEL_API BOOL WINAPI SetEvent(HANDLE event) {
  KernelObject* o = as_object(event, OBJ_EVENT);
  if (!o) return FALSE;
  pthread_mutex_lock(&o->lock);
  o->signalled = 1;
  pthread_cond_broadcast(&o->cond);
  pthread_mutex_unlock(&o->lock);
  return TRUE;
}

KERNEL_API DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  if (object == nullptr || object == INVALID_HANDLE_VALUE) return WAIT_FAILED;
  KernelObject* o = (KernelObject*)object;
  if (o->kind != OBJ_EVENT && o->kind != OBJ_THREAD) return WAIT_FAILED;
  bool timed = milliseconds != INFINITE && !(o->kind == OBJ_EVENT && g_hold_timeouts.load());
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  DWORD result = WAIT_OBJECT_0;
  // On the render clock the wait has no wall-clock deadline: the clock's
  // advance ends it through `w.expired`.
  ClockWait w;
  bool on_clock = milliseconds != INFINITE && clock_wait_begin(&w, milliseconds, &o->lock, &o->cond);
  pthread_mutex_lock(&o->lock);
  o->waits.waiting++;
  while (!o->signalled) {
    if (milliseconds != INFINITE && o->expiries > 0) {
      o->expiries--;
      result = WAIT_TIMEOUT;
      break;
    }
    if (on_clock && timed && w.expired) {
      result = WAIT_TIMEOUT;
      break;
    }
    if (!timed || on_clock) {
      pthread_cond_wait(&o->cond, &o->lock);
      // A hold may be lifted while waiting; a finite wait then times out as usual.
      timed = milliseconds != INFINITE && !(o->kind == OBJ_EVENT && g_hold_timeouts.load());
    } else if (pthread_cond_timedwait(&o->cond, &o->lock, &deadline) == ETIMEDOUT &&
               !o->signalled) {
      result = WAIT_TIMEOUT;
      break;
    }
  }
  if (result == WAIT_OBJECT_0 && o->kind == OBJ_EVENT && !o->manual_reset) o->signalled = 0;
  o->waits.waiting--;
  (result == WAIT_OBJECT_0 ? o->waits.signalled : o->waits.timed_out)++;
  pthread_mutex_unlock(&o->lock);
  if (on_clock) clock_wait_end(&w);
  return result;
}

// Drops one reference to a thread object; the last one frees it.
static void thread_release(KernelObject* o) {
  pthread_mutex_lock(&o->lock);
  int left = --o->refs;
  pthread_mutex_unlock(&o->lock);
  if (left == 0) object_free(o);
}

static void* thread_start(void* arg) {
  KernelObject* o = (KernelObject*)arg;
  o->routine(o->parameter);
  g_live_threads.fetch_sub(1);
  pthread_mutex_lock(&o->lock);
  o->signalled = 1;
  pthread_cond_broadcast(&o->cond);
  pthread_mutex_unlock(&o->lock);
  thread_release(o);
  return nullptr;
}

KERNEL_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size,
                                      LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD,
                                      LPDWORD thread_id) {
  if (fault_hit(KCALL_CREATE_THREAD, nullptr) || routine == nullptr) return nullptr;
  KernelObject* o = object_new(OBJ_THREAD);
  if (!o) return nullptr;
  o->routine = routine;
  o->parameter = parameter;
  o->refs = 2;
  g_live_threads.fetch_add(1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size) pthread_attr_setstacksize(&attr, stack_size);
  int rc = pthread_create(&o->tid, &attr, thread_start, o);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    g_live_threads.fetch_sub(1);
    g_live_handles.fetch_sub(1);
    object_free(o);
    return nullptr;
  }
  if (thread_id) *thread_id = (DWORD)(uintptr_t)o;
  return o;
}

KERNEL_API BOOL WINAPI CloseHandle(HANDLE object) {
  if (object == nullptr || object == INVALID_HANDLE_VALUE) return FALSE;
  KernelObject* o = (KernelObject*)object;
  switch (o->kind) {
    case OBJ_FILE: {
      pthread_mutex_lock(&g_files_lock);
      for (KernelObject** p = &g_open_files; *p; p = &(*p)->next_file)
        if (*p == o) {
          *p = o->next_file;
          break;
        }
      pthread_mutex_unlock(&g_files_lock);
      close(o->fd);  // also drops the advisory lock
      object_free(o);
      break;
    }
    case OBJ_EVENT:
      object_free(o);
      break;
    case OBJ_THREAD:
      thread_release(o);
      break;
    default:
      return FALSE;
  }
  g_live_handles.fetch_sub(1);
  return TRUE;
}

KERNEL_API void WINAPI Sleep(DWORD milliseconds) {
  if (KernelSleepHook hook = g_sleep_hook.load()) hook(g_sleep_hook_context, milliseconds);
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  ClockWait w;
  if (clock_wait_begin(&w, milliseconds, &lock, &cond)) {
    pthread_mutex_lock(&lock);
    while (!w.expired) pthread_cond_wait(&cond, &lock);
    pthread_mutex_unlock(&lock);
    clock_wait_end(&w);
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&lock);
    return;
  }
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&lock);
  struct timespec t = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
