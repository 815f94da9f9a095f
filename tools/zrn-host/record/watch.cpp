// One look of the live watch.
#include "tools/zrn-host/record/watch.h"

#include <filesystem>

#include "tools/zrn-host/filter_facts.h"
#include "tools/zrn-host/os/os.h"

// Two looks at the files (every 50 or 100 ms) this far apart mean the process
// itself did not run in between.
#define LOOK_GAP_MS 500

void watch_driver(const Recording* r, ZrnMixer* mixer, uint32_t i, DriverWatch* w,
                  std::chrono::steady_clock::time_point* any_grew) {
  const DriverRun& d = r->drivers[i];
  uint32_t part = d.part.load(std::memory_order_acquire);
  uint64_t first = d.part_first_frame.load(std::memory_order_relaxed);
  uint64_t mixed = zrn_mixer_samples(mixer, i) / r->o->channels;
  const std::string& name = part_name(r, i, part);
  uint64_t bytes = file_sample_bytes(name);
  bool gone = !file_identity(name).exists;
  if (d.part.load(std::memory_order_acquire) != part || mixed < first) return;  // a new part
  if (w->parts.size() <= part) w->parts.resize(part + 1, LiveWatch{});
  LiveWatch& live = w->parts[part];
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // Looks far apart mean this process was stopped (SIGSTOP, a suspended
  // machine) or starved, writer and all: no sign of a stalled file.
  bool gap = w->looked && now - w->last_look > std::chrono::milliseconds(LOOK_GAP_MS);
  w->looked = true;
  w->last_look = now;
  if (gap) live.process_stopped = true;
  // A file removed by name has no length to see: its loss is said after the
  // close, as what it is.
  if (gone) return;
  if (w->part == part && bytes < w->bytes) {
    if (bytes < live.cut_bytes) live.cut_bytes = bytes;
    if (w->bytes > live.cut_from) live.cut_from = w->bytes;
  }
  uint64_t mixed_bytes = (mixed - first) * r->plan.frame_bytes;
  // What the cut took is not waiting in the ring. Counted back whole, it may
  // hide some of what waits once the writer writes on past the cut: an
  // overflow said too small, never one that was not.
  uint64_t written = bytes;
  if (live.cut_bytes != UINT64_MAX) written += live.cut_from - live.cut_bytes;
  uint64_t waiting = mixed_bytes > written ? mixed_bytes - written : 0;
  if (waiting > FILTER_RING_HOLDS) {
    uint64_t dropped = (waiting - FILTER_RING_HOLDS) / r->plan.frame_bytes;
    if (dropped > live.overflow_frames) live.overflow_frames = dropped;
  }
  bool grew = w->part != part || bytes != w->bytes;
  if (grew) *any_grew = now;
  if (grew || waiting == 0 || gap) {
    w->part = part;
    w->bytes = bytes;
    w->unchanged_since = now;
  }
  // The writers take turns at the filter's flush lock, so one that waits its
  // turn sees its file stand still while the disk takes another's data: a
  // file has stopped only when no file of the take grew meanwhile either.
  std::chrono::milliseconds after(STOPPED_AFTER_MS);
  bool stopped = !grew && waiting && !gap && now - w->unchanged_since > after &&
                 now - *any_grew > after;
  if (stopped) live.stopped_growing = true;
  // What waits in the ring is not lost for a file that stands: a disk that
  // takes data again, or the close, may still land it. It is lost only where
  // the system says why no write can land (the file size limit, a full disk).
  bool cannot_land = stopped && !why_file_stopped(name, bytes + WAVE_HEADER_BYTES).empty();
  live.lost_frames = cannot_land ? waiting / r->plan.frame_bytes : live.overflow_frames;
  if (live.cut_bytes != UINT64_MAX)
    live.lost_frames += (live.cut_from - live.cut_bytes) / r->plan.frame_bytes;
}

PartWatch part_watch(const Recording* r, const DriverWatch* watch, bool stalled, uint32_t i,
                     uint32_t p) {
  const DriverRun& d = r->drivers[i];
  const PartFile& part = d.parts[p];
  uint64_t end = part.end_frame < r->plan.frames ? part.end_frame : r->plan.frames;
  PartWatch w{};
  w.frames_mixed = end > part.first_frame ? end - part.first_frame : 0;
  const std::string& path = part_path(part);
  w.file_bytes = file_sample_bytes(path) + WAVE_HEADER_BYTES;
  w.frame_bytes = r->plan.frame_bytes;
  w.frames_recorded = (w.file_bytes - WAVE_HEADER_BYTES) / w.frame_bytes;
  bool last = p + 1 == d.parts.size();
  if (p < watch->parts.size()) {
    w.overflow_frames = watch->parts[p].overflow_frames;
    w.stopped_growing = watch->parts[p].stopped_growing;
    w.process_stopped = watch->parts[p].process_stopped;
  }
  w.gate_stalled = last && stalled;
  // The take's frames the stall left unmixed; a take with no length has none.
  if (w.gate_stalled && !r->plan.open_ended && part.end_frame < r->plan.frames)
    w.frames_unmixed = r->plan.frames - part.end_frame;
  w.limit_frames = header_limit_frames(w.frame_bytes);
  w.file_gone = part.removed || !file_identity(path).exists;
  w.removed_frames = part.removed && part.removed_bytes > WAVE_HEADER_BYTES
                         ? (part.removed_bytes - WAVE_HEADER_BYTES) / w.frame_bytes
                         : 0;
  // A file put at the name of one removed (another program's --force, a
  // mv over it) holds none of this take's frames, whatever its length.
  w.replaced = part.removed && file_identity(path).exists;
  if (w.replaced) {
    w.file_bytes = WAVE_HEADER_BYTES;
    w.frames_recorded = 0;
  }
  // A file cut short during the take: the watch saw it shrink, or it holds a
  // hole the writer left past the cut. The frames from the cut to where the
  // writer wrote on are zeros, not the take's.
  uint64_t cut = UINT64_MAX, resume = 0, hole_start, hole_end;
  if (p < watch->parts.size() && watch->parts[p].cut_bytes != UINT64_MAX) {
    cut = watch->parts[p].cut_bytes + WAVE_HEADER_BYTES;
    resume = watch->parts[p].cut_from + WAVE_HEADER_BYTES;
  }
  bool hole = !w.file_gone && file_hole(path, &hole_start, &hole_end);
  if (hole) {
    if (hole_start < cut) cut = hole_start;
    if (hole_end > resume) resume = hole_end;
  }
  if (!w.file_gone && cut != UINT64_MAX && resume > cut) {
    w.cut_bytes = cut;
    w.cut_frames = (resume - cut) / w.frame_bytes;
    // The writer may write on at its own place, past the cut, leaving zeros
    // (a hole, or a file that holds every byte mixed), or at the file's new
    // end, which leaves the file short by what the cut took and no zeros.
    uint64_t sample_bytes = w.file_bytes - WAVE_HEADER_BYTES;
    bool zeroed = hole || sample_bytes >= w.frames_mixed * w.frame_bytes;
    uint64_t zeros_end = resume < w.file_bytes ? resume : w.file_bytes;
    uint64_t zeros = zeroed && zeros_end > cut ? (zeros_end - cut) / w.frame_bytes : 0;
    w.zeroed_frames = zeros < w.frames_recorded ? zeros : w.frames_recorded;
    w.frames_recorded -= w.zeroed_frames;
  }
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (w.file_gone && !folder.empty() && !std::filesystem::is_directory(folder, ec))
    w.folder_gone = folder.string();
  return w;
}
