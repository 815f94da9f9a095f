// The render clock where the kernel stand-in runs: its timed waits and
// sleeps follow the mix instead of the wall clock while a render asks for it.
#include "host/host_internal.h"
#include "host/zrn32.h"
#include "platform/kernel_clock.h"
#include "platform/kernel_faults.h"

ZRN_HOST_API int zrn_render_clock_start(void) {
  kernel_render_clock_start();
  return 1;
}

ZRN_HOST_API void zrn_render_clock_stop(void) { kernel_render_clock_stop(); }

void render_clock_advance(uint64_t now_us) { kernel_render_clock_advance(now_us); }

bool render_clock_next(uint64_t* at_us) { return kernel_render_clock_next(at_us) != 0; }

bool render_clock_awake(void) { return kernel_render_clock_awake() != 0; }

ZRN_HOST_API int zrn_test_hold_timed_waits(int hold) {
  kernel_hold_timeouts(hold);
  return 1;
}
