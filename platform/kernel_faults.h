// Test-only controls of the POSIX kernel stand-in (libkernel32).
//
// Only a test calls these; no environment variable or file turns them on, so a
// shipped module behaves exactly as the real kernel would. They exist so that
// tests can prove that every failure path of the module leaves nothing behind.
// Not available on Windows, where the real kernel runs.
#pragma once

#include <stdint.h>

#include "platform/win_kernel.h"

// The calls that can be made to fail.
enum KernelCall {
  KCALL_CREATE_EVENT = 0,
  KCALL_CREATE_THREAD,
  KCALL_CREATE_FILE,
  KCALL_WRITE_FILE,
  KCALL_SET_FILE_POINTER,
  KCALL_COUNT
};

enum KernelFaultMode {
  KFAULT_FAIL = 0,    // the call fails as Windows reports a failure
  KFAULT_HALF_WRITE,  // WriteFile writes half the bytes (rounded down) and reports that
  KFAULT_ZERO_WRITE,  // WriteFile writes nothing, reports 0 and returns TRUE
};

// From the nth call to `call` after this (1 = the very next), `times` calls
// misbehave as `mode` says; times 0 means every call from the nth on.
KERNEL_API void kernel_fault_arm(KernelCall call, uint32_t nth, uint32_t times,
                                 KernelFaultMode mode);
// Disarms every fault, zeroes the call counters, removes the hooks and lifts
// the hold on time-outs.
KERNEL_API void kernel_fault_reset(void);
// Calls made to `call` since the last reset, failed ones included.
KERNEL_API uint32_t kernel_call_count(KernelCall call);
// Handles created and not yet closed (files, events, threads).
KERNEL_API int32_t kernel_live_handles(void);
// Threads started by CreateThread whose routine has not yet returned.
KERNEL_API int32_t kernel_live_threads(void);
// Called at the start of every WriteFile, before any fault applies, with the
// handle and byte count; null removes it. Lets a test act while a flush runs.
typedef void (*KernelWriteHook)(void* context, void* file, uint32_t bytes);
KERNEL_API void kernel_set_write_hook(KernelWriteHook hook, void* context);
// Called at the start of every Sleep, on the sleeping thread, with its time;
// null removes it. Lets a test see a thread spin on a lock (Sleep(0)) rather
// than sleep in the hope that it has got there.
typedef void (*KernelSleepHook)(void* context, uint32_t milliseconds);
KERNEL_API void kernel_set_sleep_hook(KernelSleepHook hook, void* context);
// Timed waits on events, for tests that want the writer's wake-up under their
// control: while held, a WaitForSingleObject on an event with a finite time-out
// does not time out; it returns only when the event is set. Infinite waits and
// thread waits are unaffected.
KERNEL_API void kernel_hold_timeouts(int hold);
// The waits on one event or thread as the stand-in has seen them, so that a
// test can know that a thread is in its wait, and count its wake-ups, instead
// of sleeping in the hope that it has got there.
struct KernelWaitStats {
  uint32_t waiting;    // threads inside WaitForSingleObject on it now
  uint32_t signalled;  // waits that ended because it was signalled
  uint32_t timed_out;  // waits that ended with WAIT_TIMEOUT
};
// Fills `stats` for a live event or thread handle; 0 for any other handle.
KERNEL_API int kernel_wait_stats(void* object, KernelWaitStats* stats);
// The next finite wait on `event` that finds it not signalled (the one in
// progress, if any) times out at once, as if its time had passed, held or
// not: one wake-up of the waiting thread at a moment the test chooses.
// Each call gives one; infinite waits never take them.
KERNEL_API void kernel_expire_wait(void* event);
