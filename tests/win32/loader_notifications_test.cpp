// What the Windows loader delivers to the real capture_filter.dll, and what
// the module does with it: LoadLibraryA runs the process attach, during which
// the host hands out the provider handle; threads that start and end later
// bring thread attach and detach notifications, which must register and
// unregister nothing; FreeLibrary runs the process detach, which withdraws the
// table under the handle from the load. The DLL's version resource, read as
// installers read it, agrees with the version the module reports.
#include <gtest/gtest.h>
#include <windows.h>
#include <winver.h>

#include <string>
#include <thread>
#include <vector>

#include "host/zrn32.h"

namespace {

DWORD WINAPI query_name_on_a_new_thread(LPVOID parameter) {
  const ZrnFilter* filter = (const ZrnFilter*)parameter;
  return filter->query_attribute(filter->name_token) != 0;
}

TEST(LoaderNotifications, AttachRegistersUnderTheHandleGivenDuringTheLoad) {
  ZrnBrokerStats before;
  zrn_broker_stats(&before);
  ZrnModule* m = zrn_module_load(CAPTURE_FILTER_PATH);
  ASSERT_NE(m, nullptr) << zrn_host_error();
  ZrnBrokerStats after;
  zrn_broker_stats(&after);
  EXPECT_EQ(after.register_calls, before.register_calls + 1);
  EXPECT_EQ(after.last_register_handle, zrn_module_provider(m));
  EXPECT_NE(zrn_module_provider(m), 0u);
  int32_t count = 0;
  EXPECT_NE(zrn_interface_entries(zrn_module_provider(m), ZRN_FILTER_INTERFACE, &count), nullptr);
  EXPECT_EQ(count, 12);

  // Called through the table with the host's calling convention: a mismatch
  // would leave the stack unbalanced or the answer wrong.
  ZrnFilter filter;
  ASSERT_EQ(zrn_filter_bind(zrn_module_provider(m), &filter), 1);
  EXPECT_STREQ((const char*)filter.query_attribute(filter.name_token), "Capture Filter");
  EXPECT_EQ(filter.query_attribute(filter.version_token), 0x100u);
  EXPECT_EQ(filter.query_attribute(7), 0u);
  zrn_module_unload(m);
}

// The value of one string of the resource's U.S. English, Unicode table.
std::string version_string(std::vector<char>& info, const char* key) {
  std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
  char* text = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), path.c_str(), (void**)&text, &length) || !text) return "";
  return std::string(text);
}

TEST(LoaderNotifications, TheVersionResourceAgreesWithTheVersionAttribute) {
  ZrnModule* m = zrn_module_load(CAPTURE_FILTER_PATH);
  ASSERT_NE(m, nullptr) << zrn_host_error();
  ZrnFilter filter;
  ASSERT_EQ(zrn_filter_bind(zrn_module_provider(m), &filter), 1);
  uintptr_t version = filter.query_attribute(filter.version_token);  // major in the high byte
  std::string name = (const char*)filter.query_attribute(filter.name_token);
  zrn_module_unload(m);

  DWORD size = GetFileVersionInfoSizeA(CAPTURE_FILTER_PATH, nullptr);
  ASSERT_NE(size, 0u) << "capture_filter.dll has no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(CAPTURE_FILTER_PATH, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (void**)&fixed, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  DWORD as_resource = MAKELONG(version & 0xFF, version >> 8);  // 1.0 is 0x00010000
  EXPECT_EQ(fixed->dwFileVersionMS, as_resource);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, as_resource);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_DLL);

  std::string text = std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
  EXPECT_EQ(version_string(info, "FileVersion"), text);
  EXPECT_EQ(version_string(info, "ProductVersion"), text);
  EXPECT_EQ(version_string(info, "ProductName"), name);
  EXPECT_NE(version_string(info, "FileDescription"), "");
  // The fields file properties show, as Windows reads them.
  EXPECT_EQ(version_string(info, "CompanyName"), "The Capture Filter project");
  EXPECT_EQ(version_string(info, "LegalCopyright"),
            "No copyright holder or licence is stated in the source");
  EXPECT_EQ(version_string(info, "OriginalFilename"), "capture_filter.dll");
}

TEST(LoaderNotifications, ThreadsStartedAndEndedAfterTheLoadRegisterNothing) {
  ZrnModule* m = zrn_module_load(CAPTURE_FILTER_PATH);
  ASSERT_NE(m, nullptr) << zrn_host_error();
  ZrnFilter filter;
  ASSERT_EQ(zrn_filter_bind(zrn_module_provider(m), &filter), 1);
  ZrnBrokerStats loaded;
  zrn_broker_stats(&loaded);

  // Win32 threads and the C++ library's threads both bring thread attach
  // and thread detach to every loaded module.
  for (int i = 0; i < 8; i++) {
    HANDLE t = CreateThread(nullptr, 0, query_name_on_a_new_thread, &filter, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD answered = 0;
    GetExitCodeThread(t, &answered);
    EXPECT_EQ(answered, 1u);
    CloseHandle(t);
  }
  std::thread([&] { EXPECT_EQ(filter.query_attribute(filter.version_token), 0x100u); }).join();

  ZrnBrokerStats after_threads;
  zrn_broker_stats(&after_threads);
  EXPECT_EQ(after_threads.register_calls, loaded.register_calls);
  EXPECT_EQ(after_threads.unregister_calls, loaded.unregister_calls);
  int32_t count = 0;
  EXPECT_NE(zrn_interface_entries(zrn_module_provider(m), ZRN_FILTER_INTERFACE, &count), nullptr);
  EXPECT_EQ(count, 12);

  HPROVIDER provider = zrn_module_provider(m);
  zrn_module_unload(m);
  ZrnBrokerStats unloaded;
  zrn_broker_stats(&unloaded);
  EXPECT_EQ(unloaded.unregister_calls, loaded.unregister_calls + 1);
  EXPECT_EQ(unloaded.last_unregister_handle, provider);
  EXPECT_EQ(unloaded.last_unregister_count, 0);
  EXPECT_EQ(unloaded.last_unregister_name_null, 1);
  EXPECT_EQ(zrn_interface_entries(provider, ZRN_FILTER_INTERFACE, &count), nullptr);
}

TEST(LoaderNotifications, AModuleThatCannotBeFoundIsRefusedWithAReason) {
  EXPECT_EQ(zrn_module_load("no_such_filter_module.dll"), nullptr);
  EXPECT_NE(zrn_host_error()[0], 0);
}

}  // namespace
