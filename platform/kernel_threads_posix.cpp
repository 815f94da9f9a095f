// The POSIX kernel stand-in's events, waits, threads and Sleep (win_kernel.h;
// libkernel32).
//
// Events are Windows events, and a thread handle is signalled when its
// routine returns. A finite wait measures its time on the wall clock, or on
// the render clock while a host runs it (kernel_clock.h); tests may hold its
// time-out or end it at once (kernel_faults.h).
#include <errno.h>
#include <sched.h>
#include <time.h>

#include "platform/kernel_internal.h"
#include "platform/win_kernel.h"

std::atomic<int32_t> g_live_threads{0};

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

// One WaitForSingleObject in progress, on its waiter's stack.
struct ObjectWait {
  KernelObject* o;
  bool finite;               // a time was given (not INFINITE)
  bool on_clock;             // the render clock measures it: `clock.expired`
  struct timespec deadline;  // monotonic; for a finite wait off the render clock
  ClockWait clock;
};

// Waiter, holding no lock. Sets up a wait of `milliseconds` on `o`, listed on
// the render clock when that runs.
static void object_wait_begin(ObjectWait* w, KernelObject* o, DWORD milliseconds) {
  w->o = o;
  w->finite = milliseconds != INFINITE;
  clock_gettime(CLOCK_MONOTONIC, &w->deadline);
  w->deadline.tv_sec += milliseconds / 1000;
  w->deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
  if (w->deadline.tv_nsec >= 1000000000L) {
    w->deadline.tv_sec += 1;
    w->deadline.tv_nsec -= 1000000000L;
  }
  w->on_clock = w->finite && clock_wait_begin(&w->clock, milliseconds, &o->lock, &o->cond);
}

// A finite wait's time counts unless a test holds the time-outs of events.
static bool object_wait_timed(const ObjectWait* w) {
  return w->finite && !(w->o->kind == OBJ_EVENT && fault_timeouts_held());
}

// Under the object's lock: true when the wait is over, with `*result` saying
// how. The object signalled ends any wait; a finite one also ends by a test's
// expiry (held or not), and, unless held, once its time has passed: on the
// render clock when that moved past its deadline or its run ended (a restart,
// a stop), else on the wall clock. A hold lifted mid-wait counts from the next
// look, so a finite wait then times out as usual.
static bool object_wait_over(ObjectWait* w, DWORD* result) {
  KernelObject* o = w->o;
  *result = WAIT_OBJECT_0;
  if (o->signalled) return true;
  *result = WAIT_TIMEOUT;
  if (!w->finite) return false;
  if (o->expiries > 0) {
    o->expiries--;
    return true;
  }
  if (!object_wait_timed(w)) return false;
  if (w->on_clock) return w->clock.expired != 0;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > w->deadline.tv_sec ||
         (now.tv_sec == w->deadline.tv_sec && now.tv_nsec >= w->deadline.tv_nsec);
}

// Under the object's lock: sleeps until something may have ended the wait.
// Every way out but the wall clock wakes the object's condition (the event,
// the thread's return, an expiry, the render clock), so only a timed wait off
// the render clock sleeps to a deadline.
static void object_wait_sleep(ObjectWait* w) {
  KernelObject* o = w->o;
  if (object_wait_timed(w) && !w->on_clock)
    pthread_cond_timedwait(&o->cond, &o->lock, &w->deadline);
  else
    pthread_cond_wait(&o->cond, &o->lock);
}

KERNEL_API DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  KernelObject* o = as_object(object, OBJ_EVENT);
  if (!o) o = as_object(object, OBJ_THREAD);
  if (!o) return WAIT_FAILED;
  ObjectWait w;
  object_wait_begin(&w, o, milliseconds);
  DWORD result;
  pthread_mutex_lock(&o->lock);
  o->waits.waiting++;
  while (!object_wait_over(&w, &result)) object_wait_sleep(&w);
  if (result == WAIT_OBJECT_0 && o->kind == OBJ_EVENT && !o->manual_reset) o->signalled = 0;
  o->waits.waiting--;
  (result == WAIT_OBJECT_0 ? o->waits.signalled : o->waits.timed_out)++;
  pthread_mutex_unlock(&o->lock);
  if (w.on_clock) clock_wait_end(&w.clock, result == WAIT_TIMEOUT);
  return result;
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

KERNEL_API void WINAPI Sleep(DWORD milliseconds) {
  fault_on_sleep(milliseconds);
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
    clock_wait_end(&w, true);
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

// For tests (kernel_faults.h).
KERNEL_API int32_t kernel_live_threads(void) { return g_live_threads.load(); }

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
