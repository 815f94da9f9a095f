// Fuzzes sequences of interface calls in any order a host may make them:
// preferences with any length and content, and pointing into the module's
// own name buffers; startup and shutdown; opens on up to four drivers at
// once, with failures of the host's allocator and of the kernel calls armed
// in between; mixing passes; closes. One call at a time, as the host's
// control side makes them (the mixing passes come from this thread too).
//
// After every call the result and the error text must be the documented
// ones; after every close, the file must hold exactly the samples the ring
// took, unless a file write or seek was made to fail meanwhile, when it must
// still be a WAV whose header counts no more than the bytes it holds. After
// every input nothing may be left: no allocation, handle or thread, and the
// flush lock free.
//
// Files are made in a private temporary folder, the working directory, and
// names are built from a few harmless characters only (never '/'), so that
// no input can reach a file outside it. The writer's timed wait is held, so
// that the close does the only flush and a run does not depend on timing.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture/capture_driver.h"
#include "capture/capture_io.h"
#include "fuzz/fuzz_check.h"
#include "host/zrn32.h"
#include "platform/kernel_faults.h"
#include "provider/provider.h"
#include "support/file_bytes.h"
#include "support/reference.h"
#include "support/wave_fields.h"

namespace {

// Reads the input front to back; past its end every byte is 0.
struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (!left) return 0;
    left--;
    return *p++;
  }
  uint32_t u16() { return byte() | (uint32_t)byte() << 8; }
  uint32_t u32() { return u16() | u16() << 16; }
};

struct Open {
  ZrnDriver* driver;
  CaptureDriver* capture;
  std::string name;
  std::vector<uint8_t> want;  // the bytes the ring has taken, in order
  bool writes_faulted;        // a write or seek may have failed during its life
};

constexpr uint32_t kMaxOpen = 4;
std::vector<Open> g_open;
bool g_write_faults;  // a write or seek fault is armed in this input
char g_dir[] = "/tmp/capture_fuzz_calls_XXXXXX";

const char* const k_open_errors[] = {"NULL filename",
                                     "Out of memory",
                                     "Could not allocate capture buffer",
                                     "Could not create thread event",
                                     "Could not create IO thread",
                                     "Could not create file"};

bool is_open_error(const char* e) {
  if (!e) return false;
  for (const char* k : k_open_errors)
    if (strcmp(e, k) == 0) return true;
  return false;
}

void check_closed_file(const Open& o, uint32_t flags, int32_t rate) {
  std::vector<uint8_t> file = read_file_bytes(o.name.c_str());
  if (o.writes_faulted) {
    // Whatever failed, the header written at open landed (or the open
    // failed), and no later one claims a byte the file does not hold. A
    // header write that was cut in half may pair a new RIFF size with an
    // old data size; both still stay within the file.
    CHECK(file.size() >= 44 && memcmp(file.data(), "RIFF", 4) == 0);
    CHECK(le32(file.data() + 4) <= file.size() - 8);
    CHECK(le32(file.data() + 40) <= file.size() - 44);
    return;
  }
  CHECK(file.size() == 44 + o.want.size());
  CHECK(wave_header_mismatch(file.data(), file.size(),
                             wave_fields(flags, rate, (uint32_t)o.want.size()))
            .empty());
  CHECK(o.want.empty() || memcmp(file.data() + 44, o.want.data(), o.want.size()) == 0);
}

void close_one(size_t i) {
  Open o = g_open[i];
  g_open.erase(g_open.begin() + (long)i);
  uint32_t flags = zrn_driver_format(o.driver);
  int32_t rate = zrn_driver_rate(o.driver);
  CHECK(FLT_close_driver(o.capture) == 0);
  check_closed_file(o, flags, rate);
  unlink(o.name.c_str());
  zrn_driver_destroy(o.driver);
}

// A name of `len` characters drawn from a few harmless ones, terminated.
std::string make_name(Input& in, uint32_t len) {
  static const char k_chars[] = "ab.-_0";
  std::string s(len, 'a');
  for (char& c : s) c = k_chars[in.byte() % (sizeof k_chars - 1)];
  return s;
}

void set_preference(const void* value, bool refused) {
  std::string before = g_filename;
  intptr_t r = FLT_set_provider_preference(PREF_FILENAME, value);
  if (refused) {
    CHECK(r == -1 && before == g_filename);
  } else {
    CHECK(r == (intptr_t)g_previous_filename && before == g_previous_filename);
  }
}

void open_one(Input& in) {
  if (g_open.size() == kMaxOpen) return;
  int32_t rate = (int32_t)in.u32();
  uint32_t flags = in.byte();
  uint32_t build_bytes = in.u16() % 0x4004;
  std::string name = g_filename;
  ZrnDriver* driver = zrn_driver_create(rate, flags, build_bytes);
  CHECK(driver);
  CaptureDriver* c = FLT_open_driver(zrn_driver_handle(driver), zrn_driver_build_buffer(driver),
                                     zrn_driver_build_bytes(driver));
  if (!c) {
    CHECK(is_open_error(FLT_error()));
    if (name.empty()) CHECK(strcmp(FLT_error(), "NULL filename") == 0);
    zrn_driver_destroy(driver);
    return;
  }
  CHECK(!name.empty());
  g_open.push_back({driver, c, name, {}, g_write_faults});
}

void mix_one(Input& in) {
  if (g_open.empty()) return;
  Open& o = g_open[in.byte() % g_open.size()];
  int32_t* buffer = zrn_driver_build_buffer(o.driver);
  uint32_t count = zrn_driver_build_bytes(o.driver) / 4;
  // A seed from the input spread over the block: every value range comes up.
  uint32_t x = in.u32() | 1;
  uint32_t shift = in.byte() % 8;
  for (uint32_t i = 0; i < count; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    buffer[i] = (int32_t)x >> shift;
  }
  CaptureDriver* d = o.capture;
  uint8_t* before = d->write_pos;  // this thread is the mixer
  FLT_premix_process(d);
  FLT_postmix_process(d);
  uint32_t sample_bytes = format_sample_bytes(d->format_flags);
  uint32_t taken = ring_used_bytes(d, before, d->write_pos) / sample_bytes;
  CHECK(taken <= count);
  std::vector<uint8_t> bytes = ref_bytes(buffer, taken, sample_bytes == 2);
  o.want.insert(o.want.end(), bytes.begin(), bytes.end());
}

void arm_fault(Input& in) {
  uint32_t what = in.byte() % 9;
  uint32_t nth = 1 + in.byte() % 4;
  uint32_t times = in.byte() % 3;
  if (what == 0) {
    zrn_alloc_fail(nth, times);
    return;
  }
  static const KernelCall k_calls[] = {
      KCALL_CREATE_EVENT, KCALL_CREATE_THREAD, KCALL_CREATE_FILE,      KCALL_WRITE_FILE,
      KCALL_WRITE_FILE,   KCALL_WRITE_FILE,    KCALL_SET_FILE_POINTER, KCALL_SET_FILE_POINTER};
  static const KernelFaultMode k_modes[] = {KFAULT_FAIL, KFAULT_FAIL,       KFAULT_FAIL,
                                            KFAULT_FAIL, KFAULT_HALF_WRITE, KFAULT_ZERO_WRITE,
                                            KFAULT_FAIL, KFAULT_FAIL};
  KernelCall call = k_calls[what - 1];
  kernel_fault_arm(call, nth, times, k_modes[what - 1]);
  if (call == KCALL_WRITE_FILE || call == KCALL_SET_FILE_POINTER) {
    g_write_faults = true;
    for (Open& o : g_open) o.writes_faulted = true;
  }
}

void remove_all_files() {
  DIR* dir = opendir(".");
  if (!dir) return;
  while (struct dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink(e->d_name);
  closedir(dir);
}

void remove_dir() {
  remove_all_files();
  if (chdir("/") == 0) rmdir(g_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CHECK(mkdtemp(g_dir) != nullptr);
  CHECK(chdir(g_dir) == 0);
  atexit(remove_dir);
  kernel_hold_timeouts(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The module as freshly loaded.
  g_startup_count = 0;
  g_error_text[0] = 0;
  strcpy(g_filename, "default.wav");
  g_previous_filename[0] = 0;
  g_write_faults = false;
  const uint32_t blocks = zrn_alloc_live_blocks();
  const int32_t handles = kernel_live_handles();
  const int32_t threads = kernel_live_threads();

  Input in{data, size};
  while (in.left) {
    switch (in.byte() % 12) {
      case 0: {  // a name of its own, up to 300 bytes
        uint32_t len = in.byte() + (in.byte() % 2 ? 45 : 0);
        std::string name = make_name(in, len);
        set_preference(name.c_str(), len > 255);
        break;
      }
      case 1:  // a pointer into the current name
        set_preference(g_filename + in.byte() % PROVIDER_TEXT_BYTES, false);
        break;
      case 2:  // a pointer into the previous name (where the last change's result points)
        set_preference(g_previous_filename + in.byte() % PROVIDER_TEXT_BYTES, false);
        break;
      case 3: {  // a null value, or another token
        int32_t token = (int32_t)in.u32();
        CHECK(FLT_set_provider_preference(token == 0 ? 0 : token, token == 0 ? nullptr : "x") ==
              -1);
        break;
      }
      case 4: {
        int32_t was = g_startup_count;
        int32_t r = FLT_startup();
        CHECK(r == (was == 0 ? RESULT_OK : RESULT_ALREADY_STARTED));
        if (r == RESULT_OK) CHECK(FLT_error() == nullptr);
        break;
      }
      case 5: {
        int32_t was = g_startup_count;
        CHECK(FLT_shutdown() == (was == 0 ? RESULT_NOT_INITIALIZED : RESULT_OK));
        break;
      }
      case 6: {
        int32_t token = (int32_t)in.u32() % 4 - 102;
        uintptr_t v = PROVIDER_query_attribute(token);
        if (token == ATTR_NAME)
          CHECK(strcmp((const char*)v, "Capture Filter") == 0);
        else if (token == ATTR_VERSION)
          CHECK(v == 0x100);
        else
          CHECK(v == 0);
        break;
      }
      case 7:
      case 8:
        open_one(in);
        break;
      case 9:
      case 10:
        mix_one(in);
        break;
      case 11:
        if (in.byte() % 2)
          arm_fault(in);
        else if (!g_open.empty())
          close_one(in.byte() % g_open.size());
        break;
    }
  }
  while (!g_open.empty()) close_one(g_open.size() - 1);
  kernel_fault_reset();
  kernel_hold_timeouts(1);
  zrn_alloc_reset();
  remove_all_files();
  CHECK(zrn_alloc_live_blocks() == blocks);
  CHECK(kernel_live_handles() == handles);
  CHECK(kernel_live_threads() == threads);
  CHECK(!g_flush_lock.test());
  return 0;
}
