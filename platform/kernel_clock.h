// The render clock of the POSIX kernel stand-in (libkernel32).
//
// A host that renders as fast as it can has no use for wall-clock time: a
// writer that waits 300 ms between flushes would make a render of a minute
// take seconds of waiting. While the render clock runs, every finite
// WaitForSingleObject and every Sleep that starts measures its time on it
// instead: it stands still until the host moves it, and a wait ends when the
// host has moved it past the wait's deadline. Events still end a wait at once.
// The real kernel has no such clock; a host on Windows keeps the wall clock.
//
// Only a host calls these; nothing in the module knows of them. The loop the
// stand-in host's mixer makes with them is described at the top of
// host/mixer.cpp.
#pragma once

#include <stdint.h>

#include "platform/win_kernel.h"

// Starts the render clock at 0. Waits already in progress keep the wall
// clock, so a host starts it before anything waits that it is to govern (before
// it opens its drivers). Starting it again restarts it at 0 and ends every
// wait of the run before at once, as a stop would: from then on only the new
// run's waits have deadlines (kernel_render_clock_next).
KERNEL_API void kernel_render_clock_start(void);
// Back to the wall clock: every wait on the render clock ends at once as if
// its time had passed (the render is over, so every deadline has come), and
// later waits measure wall-clock time again.
KERNEL_API void kernel_render_clock_stop(void);
// Moves the render clock forward to `now_us` microseconds (never back) and
// ends every wait whose deadline that reaches. Does nothing while it is off.
KERNEL_API void kernel_render_clock_advance(uint64_t now_us);
// The earliest deadline of a wait on the render clock, in microseconds, into
// `*at_us`; 0 when nothing waits on it (or it is off).
KERNEL_API int kernel_render_clock_next(uint64_t* at_us);
// Threads whose wait the render clock ended as its time came, and that have
// not begun another wait on it since: still at the work they woke for (a
// writer flushing, or waiting its turn to). A host that moves the clock
// only while this is 0 wakes the next waiter once the last has done. A
// start or a stop counts from 0 again; a thread that ends where it woke
// counts until then.
KERNEL_API uint32_t kernel_render_clock_awake(void);
