// The interface broker: the provider handles and the host's own copy of every
// registered table, and the text of the last module load failure.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_internal.h"
#include "host/zrn32.h"

// Keeps a list of registrations under one lock: modules add and remove them through the PKX calls,
// and lookups search them by provider, interface and entry name. A module can read its handle from
// the loading slot while it attaches. Binding a filter resolves a fixed set of entries from the
// stored copy into function pointers and tokens. A table pointer given out by a lookup points into
// its registration, so it holds only until that registration is removed.
struct Registration {
  HPROVIDER provider;
  std::string interface_name;
  std::vector<std::string> names;  // owns the entry names below
  std::vector<ProviderEntry> entries;
};

static std::mutex g_broker_lock;
static std::vector<Registration*> g_registrations;
static ZrnBrokerStats g_stats;
static HPROVIDER g_loading_provider;  // set while a module's attach runs
// fetch_add gives the value before the step, so the first handle is 0x5A000001 and the next
// 0x5A000002, without taking the broker lock.
static std::atomic<HPROVIDER> g_next_provider{0x5A000001};
static char g_host_error[512];  // the last module load failure

HPROVIDER broker_new_provider(void) { return g_next_provider.fetch_add(1); }

// Text beyond 511 characters is cut, still terminated; going through "%s" keeps a percent sign in
// it from being read as a format.
void host_set_error(const char* text) { snprintf(g_host_error, sizeof g_host_error, "%s", text); }

ZRN_HOST_API const char* zrn_host_error(void) { return g_host_error; }

void broker_set_loading(HPROVIDER provider) {
  std::lock_guard<std::mutex> hold(g_broker_lock);
  g_loading_provider = provider;
}

ZRN_HOST_API HPROVIDER ZRN_CALL PKX_provider_library_handle(void) {
  std::lock_guard<std::mutex> hold(g_broker_lock);
  return g_loading_provider;
}

// Copies the table: the module's array is temporary, its names may not be.
ZRN_HOST_API int32_t ZRN_CALL PKX_register_interface(HPROVIDER provider, const char* name,
                                                     int32_t count, const ProviderEntry* entries) {
  // Refused before anything is allocated or counted. A count of 0 passes even with null `entries`
  // and registers an empty interface.
  if (name == nullptr || count < 0 || (count > 0 && entries == nullptr)) return 0;
  Registration* r = new Registration;
  r->provider = provider;
  r->interface_name = name;
  r->names.reserve(count);
  for (int32_t i = 0; i < count; i++) {
    // A null entry name is stored as "", so the strcmp calls in the lookups get a real string.
    r->names.push_back(entries[i].name ? entries[i].name : "");
    r->entries.push_back(entries[i]);
  }
  // Done only once `names` is complete: a vector that grows moves its strings, and a short string
  // may hold its characters inside itself, so a pointer taken earlier could dangle.
  for (int32_t i = 0; i < count; i++) r->entries[i].name = r->names[i].c_str();
  std::lock_guard<std::mutex> hold(g_broker_lock);
  // The list owns `r` from here. Registering the same interface again adds a second record;
  // lookups give the first.
  g_registrations.push_back(r);
  g_stats.register_calls++;
  g_stats.last_register_handle = provider;
  return 1;
}

// A null name removes everything the provider registered; a name, that interface.
ZRN_HOST_API int32_t ZRN_CALL PKX_unregister_interface(HPROVIDER provider, const char* name,
                                                       int32_t count, const ProviderEntry*) {
  std::lock_guard<std::mutex> hold(g_broker_lock);
  // Counted before the search, so a call that removes nothing shows too. `count` is only recorded;
  // it does not limit what is removed.
  g_stats.unregister_calls++;
  g_stats.last_unregister_handle = provider;
  g_stats.last_unregister_count = count;
  g_stats.last_unregister_name_null = name == nullptr;
  int32_t removed = 0;
  // `i` moves on only past a record that stays: erasing index 0 shifts the next record into index
  // 0, which must be tested as well.
  for (size_t i = 0; i < g_registrations.size();) {
    Registration* r = g_registrations[i];
    if (r->provider == provider && (name == nullptr || r->interface_name == name)) {
      delete r;
      g_registrations.erase(g_registrations.begin() + i);
      removed++;
    } else {
      i++;
    }
  }
  return removed;
}

ZRN_HOST_API const ProviderEntry* zrn_interface_entries(HPROVIDER provider,
                                                        const char* interface_name,
                                                        int32_t* count) {
  std::lock_guard<std::mutex> hold(g_broker_lock);
  for (Registration* r : g_registrations) {
    if (r->provider == provider && r->interface_name == interface_name) {
      if (count) *count = (int32_t)r->entries.size();
      return r->entries.data();
    }
  }
  if (count) *count = 0;
  return nullptr;
}

ZRN_HOST_API int zrn_find_entry(HPROVIDER provider, const char* interface_name,
                                const char* entry_name, uintptr_t* value) {
  int32_t count = 0;
  // Called without the broker lock, which it takes itself; std::mutex cannot be taken twice by one
  // thread.
  const ProviderEntry* entries = zrn_interface_entries(provider, interface_name, &count);
  for (int32_t i = 0; i < count; i++) {
    if (strcmp(entries[i].name, entry_name) == 0) {
      if (value) *value = entries[i].value;
      return 1;
    }
  }
  return 0;
}

ZRN_HOST_API void zrn_broker_stats(ZrnBrokerStats* out) {
  std::lock_guard<std::mutex> hold(g_broker_lock);
  *out = g_stats;
}

ZRN_HOST_API int zrn_filter_bind(HPROVIDER provider, ZrnFilter* out) {
  struct Slot {
    uint32_t kind;
    const char* name;
    void* target;  // a function pointer, or a 32-bit token
  };
  memset(out, 0, sizeof *out);
  const Slot slots[] = {
      {ENTRY_FUNCTION, "PROVIDER_query_attribute", &out->query_attribute},
      {ENTRY_FUNCTION, "FLT_startup", &out->startup},
      {ENTRY_FUNCTION, "FLT_error", &out->error},
      {ENTRY_FUNCTION, "FLT_shutdown", &out->shutdown},
      {ENTRY_FUNCTION, "FLT_open_driver", &out->open_driver},
      {ENTRY_FUNCTION, "FLT_close_driver", &out->close_driver},
      {ENTRY_FUNCTION, "FLT_premix_process", &out->premix_process},
      {ENTRY_FUNCTION, "FLT_postmix_process", &out->postmix_process},
      {ENTRY_FUNCTION, "FLT_set_provider_preference", &out->set_provider_preference},
      {ENTRY_ATTRIBUTE, "Name", &out->name_token},
      {ENTRY_ATTRIBUTE, "Version", &out->version_token},
      {ENTRY_PREFERENCE, "Filename", &out->filename_token},
  };
  int32_t count = 0;
  const ProviderEntry* entries = zrn_interface_entries(provider, ZRN_FILTER_INTERFACE, &count);
  for (const Slot& s : slots) {
    const ProviderEntry* e = nullptr;
    for (int32_t i = 0; i < count && !e; i++)
      if (entries[i].kind == s.kind && strcmp(entries[i].name, s.name) == 0) e = &entries[i];
    // All or nothing: one missing entry, or a function registered as 0, clears what was bound so
    // far. A token of 0 is accepted.
    if (!e || (s.kind == ENTRY_FUNCTION && e->value == 0)) {
      memset(out, 0, sizeof *out);
      return 0;
    }
    if (s.kind == ENTRY_FUNCTION) {
      memcpy(s.target, &e->value, sizeof e->value);  // every function pointer is pointer-sized
    } else {
      // Keeps the low 32 bits, which undoes the sign extension: 0xFFFFFFFF80000001 on a 64-bit
      // build becomes 0x80000001 again.
      int32_t token = (int32_t)(intptr_t)e->value;  // registered sign-extended
      memcpy(s.target, &token, sizeof token);
    }
  }
  return 1;
}
