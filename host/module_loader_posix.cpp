// Loading a filter module on POSIX: dlopen, then the entry's process attach,
// as the Windows loader would deliver it; the reverse at unload.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "host/host_internal.h"
#include "host/zrn32.h"

typedef int (*ModuleEntryFn)(void* module, uint32_t reason, void* reserved);

struct ZrnModule {
  void* library;
  ModuleEntryFn entry;
  HPROVIDER provider;
};

static std::atomic<HPROVIDER> g_next_provider{0x5A000001};
static char g_host_error[512];

void host_set_error(const char* text) { snprintf(g_host_error, sizeof g_host_error, "%s", text); }

ZRN_HOST_API const char* zrn_host_error(void) { return g_host_error; }

ZRN_HOST_API ZrnModule* zrn_module_load(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    host_set_error(why ? why : "cannot load module");
    return nullptr;
  }
  ModuleEntryFn entry = (ModuleEntryFn)dlsym(library, "DllMain");
  if (!entry) {
    host_set_error("module has no DllMain");
    dlclose(library);
    return nullptr;
  }
  ZrnModule* m = new ZrnModule{library, entry, g_next_provider.fetch_add(1)};
  broker_set_loading(m->provider);
  entry(library, 1, nullptr);  // process attach
  broker_set_loading(0);
  return m;
}

ZRN_HOST_API void zrn_module_unload(ZrnModule* m) {
  if (!m) return;
  m->entry(m->library, 0, nullptr);  // process detach
  dlclose(m->library);
  delete m;
}

ZRN_HOST_API HPROVIDER zrn_module_provider(const ZrnModule* m) { return m ? m->provider : 0; }
