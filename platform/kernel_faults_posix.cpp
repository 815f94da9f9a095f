// The POSIX kernel stand-in's test controls (kernel_faults.h): one table of
// the calls that can fail, which only tests arm, the hooks and the hold on
// time-outs. The counts and wait figures that tests read are kept by the
// files that own the objects (handles, threads).
#include <string.h>

#include "platform/kernel_faults.h"
#include "platform/kernel_internal.h"

struct FaultSlot {
  uint32_t calls;  // calls seen since reset
  uint32_t first;  // first misbehaving call number, 0 when disarmed
  uint32_t last;   // last misbehaving call number, 0 for no end
  KernelFaultMode mode;
};

static pthread_mutex_t g_fault_lock = PTHREAD_MUTEX_INITIALIZER;
static FaultSlot g_faults[KCALL_COUNT];  // under g_fault_lock

static std::atomic<int> g_hold_timeouts{0};
static std::atomic<KernelWriteHook> g_write_hook{nullptr};
static void* g_write_hook_context;  // set before the hook is published
static std::atomic<KernelSleepHook> g_sleep_hook{nullptr};
static void* g_sleep_hook_context;  // set before the hook is published

bool fault_hit(KernelCall call, KernelFaultMode* mode) {
  pthread_mutex_lock(&g_fault_lock);
  FaultSlot* slot = &g_faults[call];
  uint32_t n = ++slot->calls;
  bool hit = slot->first != 0 && n >= slot->first && (slot->last == 0 || n <= slot->last);
  if (mode) *mode = slot->mode;
  pthread_mutex_unlock(&g_fault_lock);
  return hit;
}

void fault_on_write(HANDLE file, DWORD bytes) {
  if (KernelWriteHook hook = g_write_hook.load()) hook(g_write_hook_context, file, bytes);
}

void fault_on_sleep(DWORD milliseconds) {
  if (KernelSleepHook hook = g_sleep_hook.load()) hook(g_sleep_hook_context, milliseconds);
}

bool fault_timeouts_held(void) { return g_hold_timeouts.load() != 0; }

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

KERNEL_API void kernel_hold_timeouts(int hold) { g_hold_timeouts.store(hold != 0); }
