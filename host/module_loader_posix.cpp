// Loading a filter module on POSIX: dlopen, then the entry's process attach,
// as the Windows loader would deliver it; the reverse at unload.
#include <dlfcn.h>
#include <string.h>

#include "host/host_internal.h"
#include "host/zrn32.h"

typedef int (*ModuleEntryFn)(void* module, uint32_t reason, void* reserved);

struct ZrnModule {
  void* library;
  ModuleEntryFn entry;
  HPROVIDER provider;
};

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
  ZrnModule* m = new ZrnModule{library, entry, broker_new_provider()};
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
