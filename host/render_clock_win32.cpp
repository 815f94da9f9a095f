// On Windows the real kernel runs, and it has only the wall clock: a render
// there waits for the module's writers in real time.
#include "host/host_internal.h"
#include "host/zrn32.h"

ZRN_HOST_API int zrn_render_clock_start(void) { return 0; }
ZRN_HOST_API void zrn_render_clock_stop(void) {}
void render_clock_advance(uint64_t) {}
bool render_clock_next(uint64_t*) { return false; }
bool render_clock_awake(void) { return false; }
ZRN_HOST_API int zrn_test_hold_timed_waits(int) { return 0; }
