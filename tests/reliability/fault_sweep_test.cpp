// Native only: drives the failure hooks of the POSIX kernel stand-in and of
// the stand-in host's allocator.
//
// The fault sweep. One deterministic recording (load, open, a few hundred
// blocks, close, unload) is run to count every call in it that can fail:
// host allocations, CreateEventA, CreateThread, CreateFileA, every WriteFile
// and every SetFilePointer. Then, for each of those calls, the recording runs
// again with that call failing once alone and once from there on for good,
// and with each WriteFile writing half or nothing, alone and for good. Timed
// waits are held, so the writer thread never wakes: the test runs one flush
// itself halfway through and the close runs the last, so the order of the
// calls is the same in every run.
//
// After every run: the documented result and error text; nothing left
// allocated, no handle, no thread; the flush lock free; and the file either
// absent or a WAV whose header agrees with the bytes it holds, whose samples
// are the mixed ones in order, with whole pieces missing only where a write
// failed and at most a partial frame at its end after a short write.
#include <unistd.h>

#include "capture/capture_io.h"
#include "host/zrn32.h"
#include "platform/kernel_faults.h"
#include "provider/provider.h"
#include "recording_check.h"

extern "C" BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID reserved);

namespace {

const uint32_t kFlags = FORMAT_16BIT | FORMAT_STEREO;
const uint32_t kFrameBytes = 4;
const int32_t kRate = 22050;
// Odd, so that the close's last piece holds an odd number of frames and half
// of it ends inside a frame. 201 blocks stay below the ring's size, so nothing
// is dropped; one flush runs after the first 100, the close's after the rest.
const uint32_t kFramesPerBlock = 511;
const uint32_t kBlocks = 201;
const uint32_t kFirstFlushBlocks = 100;
const uint32_t kSamplesPerBlock = kFramesPerBlock * 2;
const uint32_t kBodyBytes = kBlocks * kSamplesPerBlock * 2;
const uint32_t kPieceBytes = 0x8000;  // the flush's largest write

// A failable call: one of the kernel's, or the host's allocator.
const int kSiteAlloc = KCALL_COUNT;
const int kSites = KCALL_COUNT + 1;
const char* const kSiteNames[kSites] = {"CreateEventA", "CreateThread",   "CreateFileA",
                                        "WriteFile",    "SetFilePointer", "TVO_mem_alloc_lock"};

struct Fault {
  int site;
  uint32_t nth;  // 1 = the site's first call in the run
  bool for_good;
  KernelFaultMode mode;
};

std::string describe(const Fault& f) {
  static const char* const modes[] = {"fails", "writes half", "writes nothing"};
  return std::string(kSiteNames[f.site]) + " #" + std::to_string(f.nth) + " " + modes[f.mode] +
         (f.for_good ? ", and every later one" : ", once");
}

void arm(const Fault& f) {
  uint32_t times = f.for_good ? 0 : 1;
  if (f.site == kSiteAlloc)
    zrn_alloc_fail(f.nth, times);
  else
    kernel_fault_arm((KernelCall)f.site, f.nth, times, f.mode);
}

// Calls made so far to each site.
struct Counts {
  uint32_t calls[kSites];
};

Counts count_calls() {
  Counts c{};
  for (int s = 0; s < KCALL_COUNT; s++) c.calls[s] = kernel_call_count((KernelCall)s);
  c.calls[kSiteAlloc] = zrn_alloc_calls();
  return c;
}

struct Outcome {
  bool opened = false;
  int32_t close_result = 0;
  std::string error;  // "" for none
  Counts after_open{};
  Counts total{};
};

std::string sweep_file() { return test_temp_path("fault_sweep"); }

// The recording, with `fault` armed (or none) right before the open.
Outcome record(const Fault* fault) {
  Outcome out;
  std::string name = sweep_file();
  unlink(name.c_str());
  kernel_fault_reset();
  zrn_alloc_reset();
  kernel_hold_timeouts(1);

  DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
  ZrnBrokerStats attached;
  zrn_broker_stats(&attached);
  ZrnFilter filter{};
  EXPECT_EQ(zrn_filter_bind(attached.last_register_handle, &filter), 1);
  filter.startup();  // the first startup clears the error text
  filter.set_provider_preference(filter.filename_token, name.c_str());
  ZrnDriver* driver = zrn_driver_create(kRate, kFlags, kSamplesPerBlock * 4);
  int32_t* build = zrn_driver_build_buffer(driver);

  if (fault) arm(*fault);
  CaptureDriver* capture =
      filter.open_driver(zrn_driver_handle(driver), build, zrn_driver_build_bytes(driver));
  out.after_open = count_calls();
  out.opened = capture != nullptr;
  if (capture) {
    for (uint32_t b = 0; b < kBlocks; b++) {
      // One wake of the writer, on this thread while the writer itself is held.
      if (b == kFirstFlushBlocks) flush_capture_ring(capture);
      filter.premix_process(capture);
      index_source(nullptr, 0, (uint64_t)b * kSamplesPerBlock, build, kSamplesPerBlock, 2);
      filter.postmix_process(capture);
    }
    out.close_result = filter.close_driver(capture);
  }
  out.total = count_calls();
  const char* text = filter.error();
  out.error = text ? text : "";
  filter.shutdown();
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  kernel_fault_reset();
  zrn_alloc_reset();
  zrn_driver_destroy(driver);
  return out;
}

bool hits(const Fault* f, int site, uint32_t call) {
  return f && f->site == site && (f->for_good ? call >= f->nth : call == f->nth);
}

// The text an open fails with when `f` hits one of the open's own calls.
std::string open_failure_text(const Fault& f) {
  switch (f.site) {
    case kSiteAlloc:
      return f.nth == 1 ? "Out of memory" : "Could not allocate capture buffer";
    case KCALL_CREATE_EVENT:
      return "Could not create thread event";
    case KCALL_CREATE_THREAD:
      return "Could not create IO thread";
    default:  // the file, its header's seek or its header's write
      return "Could not create file";
  }
}

// What the file must hold after a run whose open succeeded, worked out from
// the rules rather than from the module: each flush writes its bytes in pieces
// of at most 32 KiB; a piece whose write fails or writes nothing is missing
// and later pieces follow, as they do after a piece written short that leaves
// the file on a frame boundary; after one that leaves it inside a frame, or a
// failed seek back to the end of the file, nothing more is appended. A flush that appended
// brings the header up to date (a seek to 0, one 44-byte write, a seek to the
// end), and the close writes the final header. A header whose seek fails is
// not written; one written short lands only its first half, the new RIFF size.
struct Expected {
  std::vector<uint8_t> body;
  uint32_t riff_size = 36, data_size = 0;  // the header's
};

Expected expected_file(const Fault* f, const Counts& open_calls) {
  std::vector<uint8_t> all = index_bytes(0, (uint64_t)kBlocks * kSamplesPerBlock, kFlags);
  Expected e;
  uint32_t wf = open_calls.calls[KCALL_WRITE_FILE];
  uint32_t seek = open_calls.calls[KCALL_SET_FILE_POINTER];
  bool stopped = false;
  auto write_header = [&] {
    if (hits(f, KCALL_SET_FILE_POINTER, ++seek)) return;
    uint32_t data = (uint32_t)e.body.size();
    if (!hits(f, KCALL_WRITE_FILE, ++wf)) {
      e.riff_size = data + 36;
      e.data_size = data;
    } else if (f->mode == KFAULT_HALF_WRITE) {
      e.riff_size = data + 36;
    }
  };
  uint32_t flush_ends[] = {kFirstFlushBlocks * kSamplesPerBlock * 2, kBodyBytes};
  uint32_t at = 0;
  for (uint32_t end : flush_ends) {
    bool appended = false;
    while (at < end) {
      uint32_t k = end - at < kPieceBytes ? end - at : kPieceBytes;
      uint32_t land = stopped ? 0 : k;
      if (!stopped && hits(f, KCALL_WRITE_FILE, ++wf)) {
        land = f->mode == KFAULT_HALF_WRITE ? k / 2 : 0;
        stopped = f->mode == KFAULT_HALF_WRITE && (e.body.size() + land) % kFrameBytes != 0;
      }
      e.body.insert(e.body.end(), all.begin() + at, all.begin() + at + land);
      appended |= land != 0;
      at += k;
    }
    if (!appended) continue;
    write_header();
    if (hits(f, KCALL_SET_FILE_POINTER, ++seek)) stopped = true;
  }
  write_header();
  return e;
}

void expect_nothing_left(int32_t handles_before) {
  EXPECT_EQ(zrn_alloc_live_blocks(), 0u) << "host memory left allocated";
  EXPECT_EQ(kernel_live_handles(), handles_before) << "handles left open";
  EXPECT_EQ(kernel_live_threads(), 0) << "writer thread still running";
  EXPECT_FALSE(g_flush_lock.test()) << "flush lock left held";
}

// The file of a run whose open succeeded, read back by bytes and by libsndfile.
void expect_recording(const Fault* f, const Outcome& clean) {
  std::string name = sweep_file();
  std::vector<uint8_t> file = read_file_bytes(name.c_str());
  WaveFields sizes = expect_wave_header(file, kFlags, kRate);
  if (file.size() < 44) return;
  std::vector<uint8_t> body(file.begin() + 44, file.end());
  Expected want = expected_file(f, clean.after_open);
  EXPECT_EQ(body.size(), want.body.size()) << "sample bytes in the file";
  size_t bad = prefix_mismatch(body, want.body.data(), want.body.size());
  EXPECT_EQ(bad, body.size()) << "samples out of order from byte " << bad;
  EXPECT_EQ(sizes.data_size, want.data_size) << "header's data size";
  EXPECT_EQ(sizes.riff_size, want.riff_size) << "header's RIFF size";
  // Whatever failed, the header never counts more than the file holds.
  EXPECT_LE(sizes.data_size, body.size());
  expect_sndfile_reads(name, kFlags, kRate, sizes.data_size, body);
}

// One row per failable site and way of failing (WriteFile also writes half or
// nothing), so that the sweep's runs spread over the test processes.
struct SweepRow {
  int site;
  KernelFaultMode mode;
};

class FaultSweep : public ::testing::TestWithParam<SweepRow> {};

TEST_P(FaultSweep, EveryFailableCallFailsCleanly) {
  const SweepRow row = GetParam();
  int32_t handles_before = kernel_live_handles();
  Outcome clean = record(nullptr);
  ASSERT_TRUE(clean.opened) << clean.error;
  EXPECT_EQ(clean.error, "");
  expect_recording(nullptr, clean);
  expect_nothing_left(handles_before);
  ASSERT_FALSE(HasFailure()) << "the recording fails without any fault";
  for (int s = 0; s < kSites; s++) EXPECT_GT(clean.total.calls[s], 0u) << kSiteNames[s];

  std::vector<Fault> faults;
  for (uint32_t n = 1; n <= clean.total.calls[row.site]; n++)
    for (bool for_good : {false, true}) faults.push_back({row.site, n, for_good, row.mode});

  for (const Fault& f : faults) {
    SCOPED_TRACE(describe(f));
    Outcome run = record(&f);
    bool in_open = f.nth <= clean.after_open.calls[f.site];
    EXPECT_EQ(run.opened, !in_open);
    if (run.opened) {
      EXPECT_EQ(run.close_result, 0);
      EXPECT_EQ(run.error, "") << "a failure inside a recording is not reported";
      expect_recording(&f, clean);
    } else {
      EXPECT_EQ(run.error, open_failure_text(f));
      EXPECT_NE(access(sweep_file().c_str(), F_OK), 0) << "a failed open left its file";
    }
    expect_nothing_left(handles_before);
    if (HasFailure()) break;  // one fault's report at a time
  }
  unlink(sweep_file().c_str());
  printf("fault sweep: %s: %u fault points, %zu runs\n", kSiteNames[row.site],
         clean.total.calls[row.site], faults.size());
}

std::vector<SweepRow> sweep_rows() {
  std::vector<SweepRow> rows;
  for (int s = 0; s < kSites; s++) {
    rows.push_back({s, KFAULT_FAIL});
    if (s != KCALL_WRITE_FILE) continue;
    rows.push_back({s, KFAULT_HALF_WRITE});
    rows.push_back({s, KFAULT_ZERO_WRITE});
  }
  return rows;
}

// The row's name: the test's, and the parameter in a failure's report.
std::string sweep_row_name(const SweepRow& row) {
  static const char* const modes[] = {"fails", "writes_half", "writes_nothing"};
  return std::string(kSiteNames[row.site]) + "_" + modes[row.mode];
}

void PrintTo(const SweepRow& row, std::ostream* os) { *os << sweep_row_name(row); }

INSTANTIATE_TEST_SUITE_P(Sites, FaultSweep, ::testing::ValuesIn(sweep_rows()),
                         [](const ::testing::TestParamInfo<SweepRow>& info) {
                           return sweep_row_name(info.param);
                         });

}  // namespace
