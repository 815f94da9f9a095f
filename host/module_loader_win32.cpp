// Loading a filter module on Windows: LoadLibraryA and FreeLibrary. The
// Windows loader itself delivers the entry's process attach during the load
// and its process detach during the unload; the host only makes sure that
// PKX_provider_library_handle gives the new provider handle while the attach
// runs.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "host/host_internal.h"
#include "host/zrn32.h"

struct ZrnModule {
  HMODULE library;
  HPROVIDER provider;
};

// Control side. A module that is already loaded in this process gets no
// second attach from the loader, so it registers nothing under the new handle.
ZRN_HOST_API ZrnModule* zrn_module_load(const char* path) {
  HPROVIDER provider = broker_new_provider();
  broker_set_loading(provider);
  HMODULE library = LoadLibraryA(path);
  DWORD why = GetLastError();
  broker_set_loading(0);
  if (!library) {
    char text[256];
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, why, 0,
                        text, sizeof text, nullptr))
      text[0] = 0;
    // The system's text ends in a full stop and a line end; the message is
    // one line in the tool's voice, so both go.
    size_t n = strlen(text);
    while (n > 0 &&
           (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
      text[--n] = 0;
    char message[512];
    snprintf(message, sizeof message, "cannot load module %s: %s%serror %lu", path, text,
             n > 0 ? ", " : "", (unsigned long)why);
    host_set_error(message);
    return nullptr;
  }
  return new ZrnModule{library, provider};
}

ZRN_HOST_API void zrn_module_unload(ZrnModule* m) {
  if (!m) return;
  FreeLibrary(m->library);  // the loader runs the process detach
  delete m;
}

ZRN_HOST_API HPROVIDER zrn_module_provider(const ZrnModule* m) { return m ? m->provider : 0; }
