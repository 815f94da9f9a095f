// Test-only faults in the held-file steps, shared by every system's shim.
// Control side only: the file commands run on the main thread.
#include <stdlib.h>
#include <string.h>

#include "tools/zrn-host/os/os.h"

static const char* const k_step_names[] = {"open", "read", "write", "cut", "sync"};

static bool g_fault_read_env;       // the environment was looked at
static int g_fault_step = -1;       // the step to fail; -1 none
static bool g_fault_short;          // the write lands half its bytes first
static unsigned g_fault_countdown;  // calls of that step until the one that fails

bool os_fault_set(const char* fault) {
  g_fault_read_env = true;
  g_fault_step = -1;
  if (!fault || !*fault) return true;
  const char* colon = strchr(fault, ':');
  if (!colon) return false;
  size_t name_len = (size_t)(colon - fault);
  char* end = nullptr;
  unsigned long n = strtoul(colon + 1, &end, 10);
  if (!end || *end || n == 0 || n > 1000000) return false;
  bool short_write = name_len == 11 && !strncmp(fault, "write-short", 11);
  for (int s = 0; s < (int)(sizeof k_step_names / sizeof *k_step_names); s++) {
    bool named = strlen(k_step_names[s]) == name_len && !strncmp(fault, k_step_names[s], name_len);
    if (named || (short_write && s == OS_STEP_WRITE)) {
      g_fault_step = s;
      g_fault_short = short_write;
      g_fault_countdown = (unsigned)n;
      return true;
    }
  }
  return false;
}

bool os_fault_hit(OsFaultStep step, bool* short_write) {
  if (!g_fault_read_env) os_fault_set(getenv("ZRN_HOST_TEST_FAULT"));
  if (short_write) *short_write = false;
  if (g_fault_step != (int)step || g_fault_countdown == 0) return false;
  if (--g_fault_countdown) return false;
  if (short_write) *short_write = g_fault_short;
  return true;
}

uint64_t os_fault_disk_free(uint64_t real) {
  const char* v = getenv("ZRN_HOST_TEST_DISK_FREE");
  if (!v || !*v) return real;
  unsigned long long given = strtoull(v, nullptr, 10);
  return given < real ? (uint64_t)given : real;
}

bool test_fault_at(const char* name, uint32_t n) {
  const char* v = getenv(name);
  return v && *v && strtoul(v, nullptr, 10) == n;
}
