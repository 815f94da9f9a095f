// The host's mixer thread: pass by pass, fills each driver's build buffer
// from the source and hands it to the filter, paced at each driver's rate.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/zrn32.h"

struct MixedDriver {
  ZrnDriver* driver;
  CaptureDriver* filter;
  uint32_t channels;
  uint32_t samples_per_pass;
  std::atomic<uint64_t> samples{0};
};

struct ZrnMixer {
  ZrnFilter filter;
  ZrnMixConfig config;
  std::vector<MixedDriver> drivers;
  std::atomic<int> stop{0};
  std::atomic<int> done{0};
  std::thread thread;
};

typedef std::chrono::steady_clock Clock;

// Seconds of audio a driver has mixed so far, in host time (speed applied).
static double due_seconds(const ZrnMixer* m, const MixedDriver& d) {
  double rate = zrn_driver_rate(d.driver) > 0 ? zrn_driver_rate(d.driver) : 48000.0;
  double frames = (double)d.samples.load(std::memory_order_relaxed) / d.channels;
  return frames / rate / m->config.speed;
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

// Only the driver just mixed changes its due time, so a heap of the unfinished
// drivers gives the next pass in O(log n) instead of a scan of all of them.
static void mixer_run(ZrnMixer* m) {
  Clock::time_point start = Clock::now();
  bool paced = m->config.speed > 0;
  std::vector<DueEntry> queue;
  queue.reserve(m->drivers.size());
  for (uint32_t i = 0; i < m->drivers.size(); i++) {
    if (driver_finished(m, m->drivers[i])) continue;
    queue.push_back({paced ? due_seconds(m, m->drivers[i]) : 0, i});
  }
  std::make_heap(queue.begin(), queue.end(), due_later);
  while (!m->stop.load() && !queue.empty()) {
    DueEntry next = queue.front();
    if (paced) {
      Clock::time_point at = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(next.due));
      if (at > Clock::now()) std::this_thread::sleep_until(at);
    }
    mix_pass(m, next.index);
    std::pop_heap(queue.begin(), queue.end(), due_later);
    const MixedDriver& d = m->drivers[next.index];
    if (driver_finished(m, d)) {
      queue.pop_back();
      continue;
    }
    queue.back().due = paced ? due_seconds(m, d) : 0;
    std::push_heap(queue.begin(), queue.end(), due_later);
  }
  m->done.store(1);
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
  }
  m->thread = std::thread(mixer_run, m);
  return m;
}

ZRN_HOST_API void zrn_mixer_stop(ZrnMixer* m) { m->stop.store(1); }
ZRN_HOST_API int zrn_mixer_done(ZrnMixer* m) { return m->done.load(); }

ZRN_HOST_API uint64_t zrn_mixer_samples(ZrnMixer* m, uint32_t index) {
  return index < m->drivers.size() ? m->drivers[index].samples.load() : 0;
}

ZRN_HOST_API void zrn_mixer_join(ZrnMixer* m) {
  if (!m) return;
  if (m->thread.joinable()) m->thread.join();
  delete m;
}
