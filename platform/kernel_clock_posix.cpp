// The POSIX kernel stand-in's render clock (kernel_clock.h): the list of the
// waits that measure their time on it, and the host's calls that move it.
//
// A wait's slot is listed in g_clock_waits from its start until its waiter
// leaves, or until the run it started in ends: a start or a stop ends every
// listed wait and unlists it, so that the list (and the next deadline) holds
// the running clock's waits only, not a deadline of the run before, whose
// waiter may not have woken yet. The clock's side takes g_clock_lock and then
// a slot's lock to end it; a waiter holds either lock alone, never both, so
// the order cannot invert, and since a waiter needs g_clock_lock to leave,
// the clock never touches a slot (or the object it sleeps on) that is gone.
#include "platform/kernel_clock.h"
#include "platform/kernel_internal.h"

static pthread_mutex_t g_clock_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_clock_on;            // under g_clock_lock
static uint64_t g_clock_now_us;   // under g_clock_lock
static ClockWait* g_clock_waits;  // under g_clock_lock
static uint64_t g_clock_run;      // under g_clock_lock: counts the starts and stops
static uint32_t g_clock_awake;    // under g_clock_lock: kernel_render_clock_awake
// The run whose clock ended this thread's last wait on it, as its time came;
// 0 when none did, or the thread has waited on it again since.
static thread_local uint64_t t_woken_in_run;

// Under g_clock_lock: the calling thread begins a wait, or leaves one; it
// no longer counts as awake.
static void clock_thread_waits(void) {
  if (t_woken_in_run == 0) return;
  if (t_woken_in_run == g_clock_run && g_clock_awake > 0) g_clock_awake--;
  t_woken_in_run = 0;
}

bool clock_wait_begin(ClockWait* w, DWORD milliseconds, pthread_mutex_t* lock,
                      pthread_cond_t* cond) {
  pthread_mutex_lock(&g_clock_lock);
  clock_thread_waits();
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

void clock_wait_end(ClockWait* w, bool timed_out) {
  pthread_mutex_lock(&g_clock_lock);
  bool listed = false;
  for (ClockWait** p = &g_clock_waits; *p; p = &(*p)->next)
    if (*p == w) {
      *p = w->next;
      listed = true;
      break;
    }
  // A wait that timed out while still listed, its deadline reached, was
  // ended by the clock: the thread is at work now. One ended by its event
  // is not (a writer told to stop ends there), nor one that a start or a
  // stop unlisted, which count from 0.
  if (timed_out && listed && g_clock_on && w->deadline_us <= g_clock_now_us) {
    t_woken_in_run = g_clock_run;
    g_clock_awake++;
  }
  pthread_mutex_unlock(&g_clock_lock);
}

// Under g_clock_lock: ends the listed wait `w`. The slot's lock makes the
// flag and the wake-up one step for a waiter that checks the flag under it.
static void clock_wait_expire(ClockWait* w) {
  pthread_mutex_lock(w->lock);
  if (!w->expired) {
    w->expired = 1;
    pthread_cond_broadcast(w->cond);
  }
  pthread_mutex_unlock(w->lock);
}

// Under g_clock_lock: the run is over. Ends every listed wait (as if its time
// had passed) and unlists it; its waiter's clock_wait_end then finds nothing.
static void clock_end_run(void) {
  for (ClockWait* w = g_clock_waits; w; w = w->next) clock_wait_expire(w);
  g_clock_waits = nullptr;
}

KERNEL_API void kernel_render_clock_start(void) {
  pthread_mutex_lock(&g_clock_lock);
  // Waits left from an earlier run end now, not at a deadline of the new one.
  clock_end_run();
  g_clock_on = 1;
  g_clock_now_us = 0;
  g_clock_run++;
  g_clock_awake = 0;
  pthread_mutex_unlock(&g_clock_lock);
}

KERNEL_API void kernel_render_clock_stop(void) {
  pthread_mutex_lock(&g_clock_lock);
  g_clock_on = 0;
  clock_end_run();
  g_clock_run++;
  g_clock_awake = 0;
  pthread_mutex_unlock(&g_clock_lock);
}

KERNEL_API void kernel_render_clock_advance(uint64_t now_us) {
  pthread_mutex_lock(&g_clock_lock);
  if (g_clock_on && now_us > g_clock_now_us) {
    g_clock_now_us = now_us;
    for (ClockWait* w = g_clock_waits; w; w = w->next)
      if (w->deadline_us <= g_clock_now_us) clock_wait_expire(w);
  }
  pthread_mutex_unlock(&g_clock_lock);
}

KERNEL_API int kernel_render_clock_next(uint64_t* at_us) {
  pthread_mutex_lock(&g_clock_lock);
  bool found = false;
  uint64_t at = UINT64_MAX;
  if (g_clock_on)
    for (ClockWait* w = g_clock_waits; w; w = w->next) {
      // `expired` is the waiter's; its deadline is enough here, since within
      // a run the clock only expires what its time has reached.
      if (w->deadline_us > g_clock_now_us && w->deadline_us < at) {
        at = w->deadline_us;
        found = true;
      }
    }
  pthread_mutex_unlock(&g_clock_lock);
  if (at_us) *at_us = found ? at : 0;
  return found;
}

KERNEL_API uint32_t kernel_render_clock_awake(void) {
  pthread_mutex_lock(&g_clock_lock);
  uint32_t awake = g_clock_on ? g_clock_awake : 0;
  pthread_mutex_unlock(&g_clock_lock);
  return awake;
}
