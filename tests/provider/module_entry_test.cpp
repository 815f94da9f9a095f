// The module as the host sees it: loading registers the interface table,
// unloading withdraws it, and nothing but DllMain is exported.
// Runs natively only (dlopen); on Windows, tests/win32 checks the same of the DLL.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/zrn32.h"

namespace {

struct ExpectedEntry {
  uint32_t kind;
  const char* name;
  uint32_t type;
};

const ExpectedEntry k_table[] = {
    {ENTRY_ATTRIBUTE, "Name", ENTRY_TYPE_TEXT},
    {ENTRY_ATTRIBUTE, "Version", ENTRY_TYPE_NUMBER},
    {ENTRY_FUNCTION, "PROVIDER_query_attribute", ENTRY_TYPE_FUNCTION},
    {ENTRY_FUNCTION, "FLT_startup", ENTRY_TYPE_FUNCTION},
    {ENTRY_FUNCTION, "FLT_error", ENTRY_TYPE_FUNCTION},
    {ENTRY_FUNCTION, "FLT_shutdown", ENTRY_TYPE_FUNCTION},
    {ENTRY_FUNCTION, "FLT_open_driver", ENTRY_TYPE_FUNCTION},
    {ENTRY_FUNCTION, "FLT_close_driver", ENTRY_TYPE_FUNCTION},
    {ENTRY_FUNCTION, "FLT_premix_process", ENTRY_TYPE_FUNCTION},
    {ENTRY_FUNCTION, "FLT_postmix_process", ENTRY_TYPE_FUNCTION},
    {ENTRY_FUNCTION, "FLT_set_provider_preference", ENTRY_TYPE_FUNCTION},
    {ENTRY_PREFERENCE, "Filename", ENTRY_TYPE_TEXT},
};

TEST(ModuleEntry, LoadingRegistersTheTwelveEntriesInOrder) {
  ZrnBrokerStats before;
  zrn_broker_stats(&before);
  ZrnModule* m = zrn_module_load(CAPTURE_FILTER_PATH);
  ASSERT_NE(m, nullptr) << zrn_host_error();
  HPROVIDER provider = zrn_module_provider(m);
  ZrnBrokerStats after;
  zrn_broker_stats(&after);
  EXPECT_EQ(after.register_calls, before.register_calls + 1);
  EXPECT_EQ(after.last_register_handle, provider);

  int32_t count = 0;
  const ProviderEntry* entries = zrn_interface_entries(provider, "ZRN pipeline filter", &count);
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(count, 12);
  for (int32_t i = 0; i < count; i++) {
    SCOPED_TRACE(k_table[i].name);
    EXPECT_EQ(entries[i].kind, k_table[i].kind);
    EXPECT_STREQ(entries[i].name, k_table[i].name);
    EXPECT_EQ(entries[i].type, k_table[i].type);
    if (k_table[i].kind == ENTRY_FUNCTION) EXPECT_NE(entries[i].value, 0u);
  }
  EXPECT_EQ((intptr_t)entries[0].value, -100);
  EXPECT_EQ((intptr_t)entries[1].value, -101);
  EXPECT_EQ(entries[11].value, 0u);  // the "Filename" token

  ZrnFilter filter;
  ASSERT_EQ(zrn_filter_bind(provider, &filter), 1);
  EXPECT_EQ(filter.name_token, -100);
  EXPECT_EQ(filter.version_token, -101);
  EXPECT_EQ(filter.filename_token, 0);
  EXPECT_STREQ((const char*)filter.query_attribute(filter.name_token), "Capture Filter");
  EXPECT_EQ(filter.query_attribute(filter.version_token), 0x100u);
  EXPECT_EQ(filter.query_attribute(0), 0u);
  EXPECT_EQ(filter.query_attribute(-102), 0u);
  zrn_module_unload(m);
}

TEST(ModuleEntry, UnloadingUnregistersWithTheHandleFromTheLoad) {
  ZrnModule* m = zrn_module_load(CAPTURE_FILTER_PATH);
  ASSERT_NE(m, nullptr) << zrn_host_error();
  HPROVIDER provider = zrn_module_provider(m);
  ZrnBrokerStats before;
  zrn_broker_stats(&before);
  zrn_module_unload(m);
  ZrnBrokerStats after;
  zrn_broker_stats(&after);
  EXPECT_EQ(after.unregister_calls, before.unregister_calls + 1);
  EXPECT_EQ(after.last_unregister_handle, provider);
  EXPECT_TRUE(after.last_unregister_name_null);
  EXPECT_EQ(after.last_unregister_count, 0);
  EXPECT_EQ(zrn_interface_entries(provider, "ZRN pipeline filter", nullptr), nullptr);
}

TEST(ModuleEntry, ThreadNotificationsDoNothing) {
  ZrnModule* m = zrn_module_load(CAPTURE_FILTER_PATH);
  ASSERT_NE(m, nullptr) << zrn_host_error();
  void* library = dlopen(CAPTURE_FILTER_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  typedef int (*EntryFn)(void*, uint32_t, void*);
  EntryFn entry = (EntryFn)dlsym(library, "DllMain");
  ASSERT_NE(entry, nullptr);
  ZrnBrokerStats before;
  zrn_broker_stats(&before);
  for (uint32_t reason : {2u, 3u, 2u, 3u}) EXPECT_EQ(entry(library, reason, nullptr), 1);
  ZrnBrokerStats after;
  zrn_broker_stats(&after);
  EXPECT_EQ(after.register_calls, before.register_calls);
  EXPECT_EQ(after.unregister_calls, before.unregister_calls);
  int32_t count = 0;
  EXPECT_NE(zrn_interface_entries(zrn_module_provider(m), "ZRN pipeline filter", &count), nullptr);
  EXPECT_EQ(count, 12);
  dlclose(library);
  zrn_module_unload(m);
}

// The host finds every function through the table: the dynamic symbol table
// holds DllMain and nothing else the module defines.
TEST(ModuleEntry, ExportsOnlyDllMain) {
  std::string command = std::string("nm -D --defined-only '") + CAPTURE_FILTER_PATH + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char address[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.push_back(name);
  }
  ASSERT_EQ(pclose(p), 0) << "nm failed";
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "DllMain");
}

// A host that does not link the kernel stand-in itself gets it with the
// module, and unloading the module must not take it away: a writer thread
// whose handle is already signalled may still be returning through its code.
// The real kernel never unloads either.
TEST(ModuleEntry, TheKernelStandInStaysLoadedWhenTheModuleUnloads) {
  std::string module = CAPTURE_FILTER_PATH;
  std::string kernel = module.substr(0, module.rfind('/') + 1) + "libkernel32.so";
  std::string command = "readelf -d '" + kernel + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  bool nodelete = false;
  char line[512];
  while (fgets(line, sizeof line, p))
    if (strstr(line, "FLAGS_1") && strstr(line, "NODELETE")) nodelete = true;
  ASSERT_EQ(pclose(p), 0) << "readelf failed";
  EXPECT_TRUE(nodelete);
}

}  // namespace
