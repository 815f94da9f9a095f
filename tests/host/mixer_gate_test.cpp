// The stand-in host's mixer: its gate counts each file from its own open,
// learnt from the between-passes hook's word, and a thread that cannot start
// is a null start. A stand-in filter whose "file" takes every pass at once,
// so that only the gate's own counting can hold the mix back. Runs natively
// and under wine.
#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/zrn32.h"

namespace {

// The stand-in filter's one file: bytes in it so far. Mixer thread only,
// read after the join.
struct FakeFile {
  uint64_t bytes = 0;
  uint32_t pass_bytes = 0;
  uint32_t passes_per_file = 0;
  uint32_t passes_in_file = 0;
  uint32_t reopens = 0;
  int record = 0;  // the one address every "open" hands back
};

FakeFile* g_file = nullptr;

void ZRN_CALL fake_premix(CaptureDriver*) {}
void ZRN_CALL fake_postmix(CaptureDriver*) {
  g_file->bytes += g_file->pass_bytes;
  g_file->passes_in_file++;
}

// Every `passes_per_file` passes a new file, empty, and the same record: as
// when the allocator hands the new record back at the old one's address.
int reopen_at_same_address(void* context, uint32_t, uint64_t, CaptureDriver** filter) {
  FakeFile* f = (FakeFile*)context;
  if (f->passes_in_file < f->passes_per_file) return ZRN_PASS_GO_ON;
  f->bytes = 0;
  f->passes_in_file = 0;
  f->reopens++;
  *filter = (CaptureDriver*)&f->record;
  return ZRN_PASS_REOPENED;
}

uint64_t fake_file_bytes(void* context, uint32_t) { return ((FakeFile*)context)->bytes; }

// A mix of `frames` frames of silence through a gate of 3 passes over
// `file`, with `hook` between the passes and `stall_ms` as the stall.
ZrnMixConfig gated(ZrnSignal* silence, void* file, uint64_t frames, ZrnBetweenPassesFn hook,
                   ZrnFileBytesFn file_bytes, uint32_t stall_ms) {
  ZrnMixConfig config{};
  config.source = zrn_signal_source;
  config.source_context = silence;
  config.frames = frames;
  config.between_passes = hook;
  config.hook_context = file;
  config.gate.file_bytes = file_bytes;
  config.gate.bytes = 3 * 80 * 2;
  config.gate.stall_ms = stall_ms;
  return config;
}

ZrnFilter fake_filter() {
  ZrnFilter f{};
  f.premix_process = fake_premix;
  f.postmix_process = fake_postmix;
  return f;
}

// Ten files of 8 passes each, through a gate of 3 passes: a gate that went on
// counting from the first file's open would wait for bytes the new file can
// never hold, and end the mix as stalled.
TEST(MixerGate, CountsEachFileFromItsOwnOpen) {
  ZrnDriver* driver = zrn_driver_create(8000, FORMAT_16BIT, 80 * 4);  // 80 mono frames a pass
  ASSERT_NE(driver, nullptr);
  FakeFile file;
  file.pass_bytes = 80 * 2;
  file.passes_per_file = 8;
  g_file = &file;
  ZrnSignal silence{};
  ZrnMixConfig config =
      gated(&silence, &file, 80 * 80, reopen_at_same_address, fake_file_bytes, 2000);
  ZrnFilter filter = fake_filter();
  CaptureDriver* first = (CaptureDriver*)&file.record;
  ZrnMixer* mixer = zrn_mixer_start(&filter, &driver, &first, 1, &config);
  ASSERT_NE(mixer, nullptr);
  zrn_mixer_join(mixer);
  mixer = nullptr;
  EXPECT_EQ(file.reopens, 9u);
  EXPECT_EQ(file.passes_in_file, 8u);
  EXPECT_EQ(file.bytes, 8u * 80 * 2);
  zrn_driver_destroy(driver);
  g_file = nullptr;
}

// The stall is still seen: a file that stops taking bytes ends the mix.
TEST(MixerGate, StillEndsTheMixOnAFileThatStopsGrowing) {
  ZrnDriver* driver = zrn_driver_create(8000, FORMAT_16BIT, 80 * 4);
  ASSERT_NE(driver, nullptr);
  FakeFile file;
  file.pass_bytes = 0;  // takes nothing
  file.passes_per_file = UINT32_MAX;
  g_file = &file;
  ZrnSignal silence{};
  ZrnMixConfig config =
      gated(&silence, &file, 80 * 80, reopen_at_same_address, fake_file_bytes, 100);
  ZrnFilter filter = fake_filter();
  CaptureDriver* first = (CaptureDriver*)&file.record;
  ZrnMixer* mixer = zrn_mixer_start(&filter, &driver, &first, 1, &config);
  ASSERT_NE(mixer, nullptr);
  while (!zrn_mixer_done(mixer)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(zrn_mixer_stalled(mixer, 0), 1);
  EXPECT_LT(zrn_mixer_samples(mixer, 0), 80u * 80);
  zrn_mixer_join(mixer);
  zrn_driver_destroy(driver);
  g_file = nullptr;
}

// A file whose writer runs late: bytes reach it only at the gate's third
// look, and the second look takes 1 s, as when the whole process was stopped
// (SIGSTOP) between two looks. Mixer thread only.
struct LateFile {
  uint64_t bytes = 0;
  uint64_t pending = 0;
  uint32_t looks = 0;
  bool stopped = false;
};

LateFile* g_late = nullptr;

void ZRN_CALL late_postmix(CaptureDriver*) { g_late->pending += 80 * 2; }

uint64_t late_file_bytes(void* context, uint32_t) {
  LateFile* f = (LateFile*)context;
  if (f->pending == 0) return f->bytes;
  f->looks++;
  if (f->looks == 2 && !f->stopped) {
    f->stopped = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (f->looks >= 3) {
    f->bytes += f->pending;
    f->pending = 0;
    f->looks = 0;
  }
  return f->bytes;
}

// Time the process did not run is no time the file failed to grow: the gate
// that waited through a 1 s stop, with a stall time of 300 ms, goes on once
// the file grows, and the mix ends with every frame.
TEST(MixerGate, StopOfTheWholeProcessIsNoStall) {
  ZrnDriver* driver = zrn_driver_create(8000, FORMAT_16BIT, 80 * 4);
  ASSERT_NE(driver, nullptr);
  LateFile file;
  g_late = &file;
  ZrnSignal silence{};
  ZrnMixConfig config = gated(&silence, &file, 80 * 20, nullptr, late_file_bytes, 300);
  ZrnFilter filter = fake_filter();
  filter.postmix_process = late_postmix;
  int record = 0;
  CaptureDriver* first = (CaptureDriver*)&record;
  ZrnMixer* mixer = zrn_mixer_start(&filter, &driver, &first, 1, &config);
  ASSERT_NE(mixer, nullptr);
  while (!zrn_mixer_done(mixer)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(zrn_mixer_stalled(mixer, 0), 0);
  EXPECT_EQ(zrn_mixer_samples(mixer, 0), 80u * 20);
  zrn_mixer_join(mixer);
  EXPECT_TRUE(file.stopped);
  zrn_driver_destroy(driver);
  g_late = nullptr;
}

// One stand-in filter record per driver: what its passes saw. Written by
// the driver's mixer thread only; `hooks_at_once` by every thread's hook.
struct PassLog {
  std::thread::id thread;  // the thread of its first pass
  uint32_t passes = 0;
  uint32_t other_threads = 0;  // passes from any other thread
  uint32_t out_of_order = 0;   // passes whose hook did not come just before
  bool hooked = false;         // the hook ran and no pass since
};

std::atomic<int> g_in_hook{0};
std::atomic<int> g_hooks_at_once{0};

void ZRN_CALL log_postmix(CaptureDriver* d) {
  PassLog* log = (PassLog*)d;
  if (log->passes++ == 0) log->thread = std::this_thread::get_id();
  if (log->thread != std::this_thread::get_id()) log->other_threads++;
  if (!log->hooked) log->out_of_order++;
  log->hooked = false;
}

int log_hook(void*, uint32_t, uint64_t, CaptureDriver** filter) {
  if (g_in_hook.fetch_add(1) != 0) g_hooks_at_once.fetch_add(1);
  ((PassLog*)*filter)->hooked = true;
  g_in_hook.fetch_sub(1);
  return ZRN_PASS_GO_ON;
}

// Mixer threads: every driver's passes come from one thread, each after its
// own hook, every pass there, and no two hooks run at once, however many
// threads are asked for (more than the drivers included).
TEST(MixerGate, ThreadsKeepEachDriverOnOneThread) {
  const uint32_t k_drivers = 7;
  for (uint32_t threads : {1u, 3u, 4u, 16u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ZrnDriver* drivers[k_drivers];
    PassLog logs[k_drivers];
    CaptureDriver* filters[k_drivers];
    for (uint32_t i = 0; i < k_drivers; i++) {
      drivers[i] = zrn_driver_create(8000, FORMAT_16BIT, 80 * 4);
      ASSERT_NE(drivers[i], nullptr);
      filters[i] = (CaptureDriver*)&logs[i];
    }
    ZrnSignal silence{};
    ZrnMixConfig config{
        .source = zrn_signal_source, .source_context = &silence, .frames = 80 * 500};
    config.between_passes = log_hook;
    config.threads = threads;
    ZrnFilter filter = fake_filter();
    filter.postmix_process = log_postmix;
    g_hooks_at_once.store(0);
    ZrnMixer* mixer = zrn_mixer_start(&filter, drivers, filters, k_drivers, &config);
    ASSERT_NE(mixer, nullptr);
    zrn_mixer_join(mixer);
    EXPECT_EQ(g_hooks_at_once.load(), 0);
    for (uint32_t i = 0; i < k_drivers; i++) {
      EXPECT_EQ(logs[i].passes, 500u) << "driver " << i;
      EXPECT_EQ(logs[i].other_threads, 0u) << "driver " << i;
      EXPECT_EQ(logs[i].out_of_order, 0u) << "driver " << i;
      zrn_driver_destroy(drivers[i]);
    }
  }
}

// A thread the system cannot start is a null start, not an abort.
TEST(MixerGate, ThreadThatCannotStartIsANullStart) {
  ZrnDriver* driver = zrn_driver_create(8000, FORMAT_16BIT, 80 * 4);
  ASSERT_NE(driver, nullptr);
  FakeFile file;
  g_file = &file;
  ZrnSignal silence{};
  ZrnMixConfig config{.source = zrn_signal_source, .source_context = &silence, .frames = 80 * 8};
  ZrnFilter filter = fake_filter();
  CaptureDriver* first = (CaptureDriver*)&file.record;
  zrn_mixer_fail_starts(1);
  EXPECT_EQ(zrn_mixer_start(&filter, &driver, &first, 1, &config), nullptr);
  ZrnMixer* mixer = zrn_mixer_start(&filter, &driver, &first, 1, &config);  // the next one starts
  ASSERT_NE(mixer, nullptr);
  zrn_mixer_join(mixer);
  EXPECT_EQ(file.passes_in_file, 8u);
  zrn_driver_destroy(driver);
  g_file = nullptr;
}

}  // namespace
