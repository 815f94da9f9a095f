// The host's mixer thread: pass by pass, fills each driver's build buffer
// from the source and hands it to the filter, paced at each driver's rate or,
// with a gate, as fast as each driver's file takes the bytes; playing, each
// pass then goes to the driver's stream, whose blocking write is the pace
// (host/mix_play.h).
//
// The loop at full speed (unpaced, gated, on the render clock; zrn-host's
// --speed max), described here once; the headers it spans point here.
// - Time is the mix's: the platform's render clock (kernel_clock.h) stands
//   still but for this thread, which moves it before each pass to the audio
//   mixed so far, and while the gate holds a pass, on to the earliest
//   deadline that a wait on it has.
// - Each driver's writer (capture_io.h) waits IO_POLL_MS on that clock
//   between flushes; moving the clock past its deadline is what wakes it,
//   and its flush is the only way the filter's bytes reach the file.
// - The gate holds a pass while what was mixed into the driver's current
//   file and is not in it yet, plus the pass, exceeds ZrnGate.bytes, so the
//   ring never drops. What the file holds comes from the caller's hook
//   (ZrnGate.file_bytes), looked at every 1 ms, or at once after a move of
//   the clock: the filter's own counts are not the host's to read. zrn-host
//   answers from the part file it holds open, not from its name, so a rename
//   mid-take does not blind the gate (a removed file counts as empty).
// - A file that does not grow for stall_ms of wall-clock time ends the mix
//   (a failing disk): the stall is never timed on the render clock, which
//   moves only when this thread moves it.
// - The caller starts the clock before it opens the drivers (the writers'
//   first waits must be on it) and stops it after the join, which ends every
//   wait still on it; a restart ends the earlier run's waits.
// The clock changes when a writer flushes, never what it writes: the files
// are byte for byte those of a paced run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/host_internal.h"
#include "host/mix_play.h"
#include "host/zrn32.h"

struct MixedDriver {
  ZrnDriver* driver;
  CaptureDriver* filter;
  uint32_t channels;
  uint32_t samples_per_pass;
  uint32_t sample_bytes;  // in the file: 1 or 2
  std::atomic<uint64_t> samples{0};
  uint64_t samples_at_open = 0;  // mixer thread: `samples` when the current filter opened
  uint64_t file_bytes_seen = 0;  // mixer thread: the gate's last look at the file
  std::atomic<int> stalled{0};
};

struct ZrnMixer {
  ZrnFilter filter;
  ZrnMixConfig config;
  std::vector<MixedDriver> drivers;
  std::atomic<int> stop{0};
  std::atomic<int> done{0};
  std::mutex done_lock;  // with done_cond: zrn_mixer_wait sleeps until `done`
  std::condition_variable done_cond;
  std::thread thread;
  MixPlay play;  // the streams the mix plays through, when config.play.on
};

typedef std::chrono::steady_clock Clock;

// Mixer starts still to fail as if the system had no thread to give; tests only.
static std::atomic<int32_t> g_fail_starts{0};

static bool is_paced(const ZrnMixer* m) { return m->config.speed > 0; }
static bool is_gated(const ZrnMixer* m) {
  return m->config.gate.file_bytes && m->config.gate.bytes;
}

// Seconds of audio a driver has mixed so far, in host time (speed applied).
// Unpaced and gated, the audio seconds themselves, so that the drivers take
// turns; unpaced otherwise 0, and the lowest index goes first.
static double due_seconds(const ZrnMixer* m, const MixedDriver& d) {
  if (!is_paced(m) && !is_gated(m)) return 0;
  double rate = zrn_driver_rate(d.driver) > 0 ? zrn_driver_rate(d.driver) : 48000.0;
  double frames = (double)d.samples.load(std::memory_order_relaxed) / d.channels;
  return frames / rate / (is_paced(m) ? m->config.speed : 1.0);
}

// Sleeps until `at` in slices, so that a stop is seen within 20 ms however
// slow the pace. False when stopped.
static bool sleep_until_or_stop(ZrnMixer* m, Clock::time_point at) {
  for (;;) {
    if (m->stop.load()) return false;
    Clock::time_point now = Clock::now();
    if (at <= now) return true;
    std::this_thread::sleep_until(std::min(at, now + std::chrono::milliseconds(20)));
  }
}

// The gate: waits while the bytes mixed into the driver's current file but
// not yet in it, plus this pass's, exceed the gate's `bytes`, so that the ring never
// has to drop. A file that does not grow for `stall_ms` while bytes wait (a
// failing disk) marks the driver stalled and stops the mix. False when stopped.
static bool wait_for_room(ZrnMixer* m, uint32_t index) {
  MixedDriver& d = m->drivers[index];
  uint64_t mixed = (d.samples.load(std::memory_order_relaxed) - d.samples_at_open) * d.sample_bytes;
  uint64_t pass = (uint64_t)d.samples_per_pass * d.sample_bytes;
  uint64_t limit = m->config.gate.bytes;
  // The file only grows, so a pass that fits against the last look fits now.
  if (mixed - std::min(d.file_bytes_seen, mixed) + pass <= limit) return true;
  uint32_t stall_ms = m->config.gate.stall_ms ? m->config.gate.stall_ms : ZRN_GATE_STALL_MS;
  uint64_t last = UINT64_MAX;
  Clock::time_point grew = Clock::now(), looked = grew;
  for (;;) {
    d.file_bytes_seen = m->config.gate.file_bytes(m->config.hook_context, index);
    if (mixed - std::min(d.file_bytes_seen, mixed) + pass <= limit) return true;
    if (m->stop.load()) return false;
    // On the render clock the writers flush only when it moves, and nothing
    // but this thread moves it: go on to the earliest deadline, or the wait
    // below would be for a flush that never comes. The stall is still timed
    // on the wall clock, so a file that never grows ends the mix as before.
    uint64_t deadline_us;
    bool moved = m->config.gate.render_clock && render_clock_next(&deadline_us);
    if (moved) render_clock_advance(deadline_us);
    Clock::time_point now = Clock::now();
    // Looks 1 ms apart that come far apart mean the process was stopped,
    // the writer with it: the file's time to grow starts again.
    bool gap = now - looked > std::chrono::milliseconds(500);
    looked = now;
    if (d.file_bytes_seen != last || gap) {
      last = d.file_bytes_seen;
      grew = now;
    } else if (now - grew > std::chrono::milliseconds(stall_ms)) {
      d.stalled.store(1);
      m->stop.store(1);
      return false;
    }
    if (moved)
      std::this_thread::yield();  // the woken writer is flushing now
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Before a pass: the between-passes hook, which may reopen the filter. False
// when it ends the mix.
//
// The hook may make control calls (close a driver's filter, open the next
// file) here, on the mixer thread, although the filter's mixing functions
// never block: those calls are not made while premix or postmix runs, since
// no pass is in progress, and the host makes no other control call while the
// mixer runs, so nothing races them. The pause is the host's own choice: it
// holds its mix for the hook, the module never waits on the mixer thread.
static bool between_passes(ZrnMixer* m, uint32_t index) {
  if (!m->config.between_passes) return true;
  MixedDriver& d = m->drivers[index];
  int step = m->config.between_passes(m->config.hook_context, index,
                                      d.samples.load(std::memory_order_relaxed), &d.filter);
  // The hook's word, never the record's address: the allocator may hand the
  // new record back where the old one was.
  if (step == ZRN_PASS_REOPENED) {
    d.samples_at_open = d.samples.load(std::memory_order_relaxed);
    d.file_bytes_seen = 0;
  }
  if ((step != ZRN_PASS_GO_ON && step != ZRN_PASS_REOPENED) || !d.filter) {
    m->stop.store(1);
    return false;
  }
  return true;
}

static bool driver_finished(const ZrnMixer* m, const MixedDriver& d) {
  if (d.samples_per_pass == 0) return true;
  return m->config.frames != 0 &&
         d.samples.load(std::memory_order_relaxed) >= m->config.frames * d.channels;
}

static void mix_pass(ZrnMixer* m, uint32_t index) {
  MixedDriver& d = m->drivers[index];
  int32_t* buffer = zrn_driver_build_buffer(d.driver);
  uint64_t first = d.samples.load(std::memory_order_relaxed);
  m->filter.premix_process(d.filter);
  m->config.source(m->config.source_context, index, first, buffer, d.samples_per_pass, d.channels);
  m->filter.postmix_process(d.filter);
  d.samples.store(first + d.samples_per_pass, std::memory_order_relaxed);
}

// One entry of the queue of drivers still to mix: when its next pass is due.
struct DueEntry {
  double due;  // host seconds; 0 for every driver when unpaced
  uint32_t index;
};

// Heap order: the earliest due on top; among equal dues the lowest index, as a
// scan that keeps the first minimum would pick.
static bool due_later(const DueEntry& a, const DueEntry& b) {
  return a.due > b.due || (a.due == b.due && a.index > b.index);
}

// Playing, after the pass: the device's blocking write stands where a paced
// mix sleeps. Should playback stop, `*start` moves so that the wall clock
// paces the rest from the pass just mixed on, at the configured speed.
static void play_pass(ZrnMixer* m, uint32_t index, Clock::time_point* start) {
  MixedDriver& d = m->drivers[index];
  if (!m->play.on || m->play.failed.load(std::memory_order_relaxed)) return;
  if (mix_play_pass(&m->play, index, zrn_driver_build_buffer(d.driver), d.samples_per_pass,
                    &m->stop))
    return;
  *start = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(due_seconds(m, d)));
}

// Only the driver just mixed changes its due time, so a heap of the unfinished
// drivers gives the next pass in O(log n) instead of a scan of all of them.
static void mixer_run(ZrnMixer* m) {
  Clock::time_point start = Clock::now();
  bool paced = is_paced(m);
  std::vector<DueEntry> queue;
  queue.reserve(m->drivers.size());
  for (uint32_t i = 0; i < m->drivers.size(); i++) {
    if (driver_finished(m, m->drivers[i])) continue;
    queue.push_back({due_seconds(m, m->drivers[i]), i});
  }
  std::make_heap(queue.begin(), queue.end(), due_later);
  while (!m->stop.load() && !queue.empty()) {
    DueEntry next = queue.front();
    // Playing, the device paces the mix; once it has stopped, the wall clock.
    bool playing = m->play.on && !m->play.failed.load(std::memory_order_relaxed);
    if ((paced || m->play.on) && !playing) {
      Clock::time_point at = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(next.due));
      if (!sleep_until_or_stop(m, at)) break;
    }
    // The render clock reads the audio mixed so far, so that a writer's
    // period is a period of the mix.
    if (m->config.gate.render_clock) render_clock_advance((uint64_t)(next.due * 1e6));
    if (!between_passes(m, next.index)) break;
    if (is_gated(m) && !wait_for_room(m, next.index)) break;
    mix_pass(m, next.index);
    play_pass(m, next.index, &start);
    std::pop_heap(queue.begin(), queue.end(), due_later);
    const MixedDriver& d = m->drivers[next.index];
    if (driver_finished(m, d)) {
      queue.pop_back();
      continue;
    }
    queue.back().due = due_seconds(m, d);
    std::push_heap(queue.begin(), queue.end(), due_later);
  }
  // What was played is heard to its end, unless a stop asked for the end now.
  mix_play_close(&m->play, m->stop.load() != 0);
  // Under the lock, so that a waiter between its check and its sleep is not missed.
  std::lock_guard<std::mutex> hold(m->done_lock);
  m->done.store(1);
  m->done_cond.notify_all();
}

ZRN_HOST_API ZrnMixer* zrn_mixer_start(const ZrnFilter* filter, ZrnDriver* const* drivers,
                                       CaptureDriver* const* filters, uint32_t count,
                                       const ZrnMixConfig* config) {
  if (!filter || !config || !config->source || (count && (!drivers || !filters))) return nullptr;
  ZrnMixer* m = new ZrnMixer;
  m->filter = *filter;
  m->config = *config;
  m->drivers = std::vector<MixedDriver>(count);
  for (uint32_t i = 0; i < count; i++) {
    MixedDriver& d = m->drivers[i];
    d.driver = drivers[i];
    d.filter = filters[i];
    d.channels = (zrn_driver_format(drivers[i]) & FORMAT_STEREO) ? 2 : 1;
    d.samples_per_pass = zrn_driver_build_bytes(drivers[i]) / 4;
    d.sample_bytes = (zrn_driver_format(drivers[i]) & FORMAT_16BIT) ? 2 : 1;
  }
  // The streams open before the thread starts, so that a device that is
  // not there is said to the caller, and nothing is mixed.
  std::string why;
  if (!mix_play_open(&m->play, &m->config.play, drivers, count, &why)) {
    host_set_error(why.c_str());
    delete m;
    return nullptr;
  }
  // std::thread throws when the system has no thread to give: caught here,
  // so that the caller gets its null and can close what it opened.
  try {
    if (g_fail_starts.load() > 0 && g_fail_starts.fetch_sub(1) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    m->thread = std::thread(mixer_run, m);
  } catch (const std::system_error&) {
    mix_play_close(&m->play, true);
    delete m;
    return nullptr;
  }
  return m;
}

ZRN_HOST_API void zrn_mixer_fail_starts(uint32_t count) { g_fail_starts.store((int32_t)count); }

ZRN_HOST_API void zrn_mixer_stop(ZrnMixer* m) { m->stop.store(1); }
ZRN_HOST_API int zrn_mixer_done(ZrnMixer* m) { return m->done.load(); }

ZRN_HOST_API int zrn_mixer_wait(ZrnMixer* m, uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(m->done_lock);
  m->done_cond.wait_for(hold, std::chrono::milliseconds(milliseconds),
                        [m] { return m->done.load() != 0; });
  return m->done.load();
}

ZRN_HOST_API uint64_t zrn_mixer_samples(ZrnMixer* m, uint32_t index) {
  return index < m->drivers.size() ? m->drivers[index].samples.load() : 0;
}

ZRN_HOST_API int zrn_mixer_play_state(ZrnMixer* m, uint32_t index, ZrnPlayState* out) {
  return mix_play_state(&m->play, index, out);
}

ZRN_HOST_API int zrn_mixer_stalled(ZrnMixer* m, uint32_t index) {
  return index < m->drivers.size() ? m->drivers[index].stalled.load() : 0;
}

ZRN_HOST_API void zrn_mixer_join(ZrnMixer* m) {
  if (!m) return;
  if (m->thread.joinable()) m->thread.join();
  delete m;
}
