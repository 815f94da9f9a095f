// The module entry and the interface table it registers with the host.
#include <type_traits>

#include "platform/win_kernel.h"
#include "provider/provider.h"
#include "provider/version.h"

#define INTERFACE_NAME "ZRN pipeline filter"
#define INTERFACE_ENTRIES 12

static const char k_provider_name[] = PROVIDER_NAME;
static HPROVIDER g_provider_handle;  // from the host at process attach, used at detach

// Control side. "Name" gives the provider's name text, "Version" its version
// number; any other token gives 0.
uintptr_t ZRN_CALL PROVIDER_query_attribute(int32_t token) {
  if (token == ATTR_NAME) return (uintptr_t)k_provider_name;
  if (token == ATTR_VERSION) return (uintptr_t)PROVIDER_VERSION;
  return 0;
}

// The value of a function entry: the function's address. Compiles only when
// the function has exactly the type `Fn` that the host calls it through,
// calling convention included.
template <typename Fn, typename Given>
static uintptr_t function_value(Given fn) {
  static_assert(std::is_same_v<Given, Fn>, "an interface function differs from its type");
  return (uintptr_t)fn;
}

#define FUNCTION_ENTRY(fn, type) \
  { ENTRY_FUNCTION, #fn, function_value<type>(fn), ENTRY_TYPE_FUNCTION }

// Called by the loader. On process attach: registers the one interface,
// whose table is built afresh on the stack (the host copies it during the
// call). On process detach, also when the whole process ends: withdraws
// everything registered under the handle from the attach. Thread attach and
// detach do nothing. Always TRUE.
ZRN_MODULE_ENTRY BOOL WINAPI DllMain(HANDLE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_provider_handle = PKX_provider_library_handle();
    const ProviderEntry entries[] = {
        {ENTRY_ATTRIBUTE, "Name", (uintptr_t)(intptr_t)ATTR_NAME, ENTRY_TYPE_TEXT},
        {ENTRY_ATTRIBUTE, "Version", (uintptr_t)(intptr_t)ATTR_VERSION, ENTRY_TYPE_NUMBER},
        FUNCTION_ENTRY(PROVIDER_query_attribute, ProviderQueryAttributeFn),
        FUNCTION_ENTRY(FLT_startup, FltStartupFn),
        FUNCTION_ENTRY(FLT_error, FltErrorFn),
        FUNCTION_ENTRY(FLT_shutdown, FltShutdownFn),
        FUNCTION_ENTRY(FLT_open_driver, FltOpenDriverFn),
        FUNCTION_ENTRY(FLT_close_driver, FltCloseDriverFn),
        FUNCTION_ENTRY(FLT_premix_process, FltPremixProcessFn),
        FUNCTION_ENTRY(FLT_postmix_process, FltPostmixProcessFn),
        FUNCTION_ENTRY(FLT_set_provider_preference, FltSetProviderPreferenceFn),
        {ENTRY_PREFERENCE, "Filename", (uintptr_t)PREF_FILENAME, ENTRY_TYPE_TEXT},
    };
    static_assert(sizeof entries / sizeof entries[0] == INTERFACE_ENTRIES,
                  "the host is told the table has 12 entries");
    PKX_register_interface(g_provider_handle, INTERFACE_NAME, INTERFACE_ENTRIES, entries);
  } else if (reason == DLL_PROCESS_DETACH) {
    PKX_unregister_interface(g_provider_handle, nullptr, 0, nullptr);
  }
  return TRUE;
}
