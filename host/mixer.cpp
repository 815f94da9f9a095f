// The host's mixer threads: pass by pass, fills each driver's build buffer
// from the source and hands it to the filter, paced at each driver's rate or,
// with a gate, as fast as each driver's file takes the bytes; playing, each
// pass then goes to the driver's stream, whose blocking write is the pace
// (host/mix_play.h).
//
// The loop at full speed (unpaced, gated, on the render clock; zrn-host's
// --speed max), described here once; the headers it spans point here.
// - Time is the mix's: the platform's render clock (kernel_clock.h) stands
//   still but for the mixer threads, which move it before each pass to the
//   audio mixed so far, and while the gate holds a pass, on to the earliest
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
//   (a failing disk), unless another file of the mix took data meanwhile:
//   the flush lock lets one writer write at a time, so a writer that waits
//   its turn behind the others, on a busy machine for seconds, sees its
//   file stand still while the disk takes every byte it is given. A disk
//   that stops stops them all, the writer that holds the lock first. The
//   stall is never timed on the render clock, which moves only when the
//   mixer threads move it.
// - With ZrnMixConfig.threads, the drivers are dealt out to that many mixer
//   threads, as a host runs a mixer per device: each driver stays on one
//   thread, so its filter sees its passes in order from that thread alone,
//   and the threads take turns at the between-passes hook.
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
  uint32_t lanes = 1;  // mixer threads; driver i is mixed by thread i % lanes
  std::atomic<int> stop{0};
  std::atomic<int> done{0};
  std::atomic<uint32_t> running{0};  // mixer threads that have not ended yet
  // Held by a thread while it runs the between-passes hook, which may make
  // control calls, and while its gate looks at the files of other threads'
  // drivers, which that hook may reopen.
  std::mutex hook_lock;
  std::mutex done_lock;  // with done_cond: zrn_mixer_wait sleeps until `done`
  std::condition_variable done_cond;
  std::vector<std::thread> threads;
  MixPlay play;  // the streams the mix plays through, when config.play.on
};

typedef std::chrono::steady_clock Clock;

// How long the gate keeps the render clock still for a woken writer that
// has not gone back to its wait.
#define CLOCK_HOLD_MS 50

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

// One mixer thread's own: which drivers it mixes, and its gate's last look
// at every file of the mix.
struct Lane {
  uint32_t index;              // the thread mixes the drivers i with i % lanes == index
  std::vector<uint64_t> seen;  // each driver's file bytes at the gate's last sweep
};

// The gate's look past its own file: whether any file of the mix holds other
// bytes than at this thread's last sweep (one that grew, or a new part),
// remembering what each holds now. Other threads' drivers are looked at
// under the hook lock, which their thread holds while its hook may reopen
// them.
static bool mix_took_data(ZrnMixer* m, Lane* lane) {
  std::unique_lock<std::mutex> hold(m->hook_lock, std::defer_lock);
  if (m->lanes > 1) hold.lock();
  bool took = false;
  lane->seen.resize(m->drivers.size());
  for (uint32_t i = 0; i < m->drivers.size(); i++) {
    uint64_t bytes = m->config.gate.file_bytes(m->config.hook_context, i);
    took |= bytes != lane->seen[i];
    lane->seen[i] = bytes;
  }
  return took;
}

// The gate: waits while the bytes mixed into the driver's current file but
// not yet in it, plus this pass's, exceed the gate's `bytes`, so that the ring never
// has to drop. A file that does not grow for `stall_ms` while bytes wait,
// while no other file of the mix takes data either (a failing disk), marks
// the driver stalled and stops the mix. False when stopped.
static bool wait_for_room(ZrnMixer* m, Lane* lane, uint32_t index) {
  MixedDriver& d = m->drivers[index];
  uint64_t mixed = (d.samples.load(std::memory_order_relaxed) - d.samples_at_open) * d.sample_bytes;
  uint64_t pass = (uint64_t)d.samples_per_pass * d.sample_bytes;
  uint64_t limit = m->config.gate.bytes;
  // The file only grows, so a pass that fits against the last look fits now.
  if (mixed - std::min(d.file_bytes_seen, mixed) + pass <= limit) return true;
  uint32_t stall_ms = m->config.gate.stall_ms ? m->config.gate.stall_ms : ZRN_GATE_STALL_MS;
  uint64_t last = UINT64_MAX;
  Clock::time_point grew = Clock::now(), looked = grew, moved_at = grew - std::chrono::hours(1);
  // The sweep of every file, a quarter of the stall time after the file last
  // grew, against which the look at the stall time is judged.
  bool swept = false;
  for (;;) {
    d.file_bytes_seen = m->config.gate.file_bytes(m->config.hook_context, index);
    if (mixed - std::min(d.file_bytes_seen, mixed) + pass <= limit) return true;
    if (m->stop.load()) return false;
    // On the render clock the writers flush only when it moves, and nothing
    // but the mixer threads move it: go on to the earliest deadline, or the
    // wait below would be for a flush that never comes. The stall is still
    // timed on the wall clock, so a file that never grows ends the mix as
    // before. It moves once the writers it woke are back in their waits: a
    // writer woken while another flushes only waits its turn at the flush
    // lock, spinning, and slows the one that writes. A woken thread that
    // never waits again (one that ended) would hold the clock still for
    // good, so after CLOCK_HOLD_MS it moves regardless.
    Clock::time_point now = Clock::now();
    uint64_t deadline_us;
    bool moved =
        m->config.gate.render_clock &&
        (!render_clock_awake() || now - moved_at > std::chrono::milliseconds(CLOCK_HOLD_MS)) &&
        render_clock_next(&deadline_us);
    if (moved) {
      render_clock_advance(deadline_us);
      moved_at = now;
    }
    // Looks 1 ms apart that come far apart mean the process was stopped,
    // the writer with it: the file's time to grow starts again.
    bool gap = now - looked > std::chrono::milliseconds(500);
    looked = now;
    if (d.file_bytes_seen != last || gap) {
      last = d.file_bytes_seen;
      grew = now;
      swept = false;
    } else if (!swept && now - grew > std::chrono::milliseconds(stall_ms / 4)) {
      mix_took_data(m, lane);
      swept = true;
    } else if (swept && now - grew > std::chrono::milliseconds(stall_ms)) {
      // Another file took data since the sweep: the disk takes what it is
      // given, and this writer waits its turn. The time starts again.
      if (mix_took_data(m, lane)) {
        grew = now;
        swept = false;
      } else {
        d.stalled.store(1);
        m->stop.store(1);
        return false;
      }
    }
    // On the render clock a writer is flushing now, or soon: a short sleep,
    // not a yield, so that the mixer threads leave the cores to the writers
    // rather than spin beside them.
    std::this_thread::sleep_for(m->config.gate.render_clock ? std::chrono::microseconds(200)
                                                            : std::chrono::microseconds(1000));
  }
}

// Before a pass: the between-passes hook, which may reopen the filter. False
// when it ends the mix.
//
// The hook may make control calls (close a driver's filter, open the next
// file) here, on the mixer thread, although the filter's mixing functions
// never block: those calls are not made while premix or postmix runs on the
// driver, since its thread has no pass in progress, the hook lock keeps the
// threads' hooks from overlapping, and the host makes no other control call
// while the mixer runs, so nothing races them. Other threads go on mixing
// their own drivers meanwhile: a pass touches its own record alone. The
// pause is the host's own choice: it holds its mix for the hook, the module
// never waits on the mixer thread.
static bool between_passes(ZrnMixer* m, uint32_t index) {
  if (!m->config.between_passes) return true;
  MixedDriver& d = m->drivers[index];
  // One thread's hook at a time: its control calls must not overlap
  // another's, and other threads' gates look at its files only meanwhile.
  std::unique_lock<std::mutex> hold(m->hook_lock, std::defer_lock);
  if (m->lanes > 1) hold.lock();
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

// One mixer thread, over its lane's drivers. Only the driver just mixed
// changes its due time, so a heap of the lane's unfinished drivers gives the
// next pass in O(log n) instead of a scan of all of them. The mixer is done
// when its last thread ends.
static void mixer_run(ZrnMixer* m, uint32_t lane_index) {
  Clock::time_point start = Clock::now();
  bool paced = is_paced(m);
  Lane lane{lane_index, {}};
  std::vector<DueEntry> queue;
  queue.reserve(m->drivers.size() / m->lanes + 1);
  for (uint32_t i = lane_index; i < m->drivers.size(); i += m->lanes) {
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
    // period is a period of the mix; of the threads, the one furthest on
    // (the clock never goes back).
    if (m->config.gate.render_clock) render_clock_advance((uint64_t)(next.due * 1e6));
    if (!between_passes(m, next.index)) break;
    if (is_gated(m) && !wait_for_room(m, &lane, next.index)) break;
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
  if (m->running.fetch_sub(1) != 1) return;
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
  // The streams open before the threads start, so that a device that is
  // not there is said to the caller, and nothing is mixed.
  std::string why;
  if (!mix_play_open(&m->play, &m->config.play, drivers, count, &why)) {
    host_set_error(why.c_str());
    delete m;
    return nullptr;
  }
  // As many threads as asked, but no more than deal the drivers out evenly:
  // 8 drivers on 5 threads would leave 3 threads with two drivers each, so
  // they go to 4 with two each. Playing, one thread: a device is fed from
  // one mixer, and its pace is the mix's.
  uint32_t asked = std::max(1u, std::min(config->threads, count));
  if (m->config.play.on) asked = 1;
  uint32_t per_lane = count ? (count + asked - 1) / asked : 1;
  m->lanes = count ? (count + per_lane - 1) / per_lane : 1;
  m->running.store(m->lanes);
  // std::thread throws when the system has no thread to give: caught here,
  // so that the caller gets its null and can close what it opened. Threads
  // already started are stopped and joined first.
  try {
    if (g_fail_starts.load() > 0 && g_fail_starts.fetch_sub(1) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    for (uint32_t lane = 0; lane < m->lanes; lane++) m->threads.emplace_back(mixer_run, m, lane);
  } catch (const std::system_error&) {
    m->stop.store(1);
    for (std::thread& t : m->threads) t.join();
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
  for (std::thread& t : m->threads) t.join();
  delete m;
}
