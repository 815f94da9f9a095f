// Closing a recording's filters, trimming its files and releasing it.
#include "tools/zrn-host/record/recording.h"

#include <chrono>
#include <filesystem>

#include "tools/zrn-host/wav/wav_check.h"

int64_t utc_now_ms(void) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint64_t file_sample_bytes(const std::string& name) {
  // The error_code overload reports a missing file through `ec` instead of throwing. The length
  // test comes before the subtraction because `n` is unsigned: a 10-byte file would otherwise wrap
  // to a huge count.
  std::error_code ec;
  uint64_t n = std::filesystem::file_size(name, ec);
  return ec || n < WAVE_HEADER_BYTES ? 0 : n - WAVE_HEADER_BYTES;
}

void keep_part_held(Recording* r, DriverRun* d) {
  if (d->open_file.handle == -1 || d->parts.empty()) return;
  if (r->held_parts < r->held_budget) {
    d->parts.back().held = d->open_file;
    r->held_parts++;
  } else {
    held_close(&d->open_file);
  }
  // The handle now belongs to the part or is closed. Clearing it here keeps one owner, and makes a
  // second call, as when release_recording runs close_drivers again, return at the first test.
  d->open_file.handle = -1;
}

void close_drivers(Recording* r) {
  for (uint32_t i = 0; i < r->count; i++) {
    if (r->drivers[i].filter) r->filter.close_driver(r->drivers[i].filter);
    r->drivers[i].filter = nullptr;
    keep_part_held(r, &r->drivers[i]);
  }
}

// Closes the handles locate_parts did not.
static void close_part_handles(Recording* r) {
  for (uint32_t i = 0; i < r->count; i++)
    for (PartFile& p : r->drivers[i].parts) held_close(&p.held);
  r->held_parts = 0;
}

void locate_parts(Recording* r) {
  for (uint32_t i = 0; i < r->count; i++)
    for (PartFile& p : r->drivers[i].parts) {
      if (p.held.handle == -1) continue;
      FileIdentity held{}, at_name = file_identity(p.name);
      std::string path;
      // Asked first, since a file with no name left has no path to find; its length can then come
      // only from the handle.
      if (!held_has_name(&p.held)) {
        p.removed = true;
        if (!held_length(&p.held, &p.removed_bytes)) p.removed_bytes = 0;
      } else if (held_identity(&p.held, &held) && !at_name.is_link &&
                 !same_identity(held, at_name) && held_path(&p.held, &path)) {
        // Said relative to the working folder where it lies below it, as
        // the name was given.
        std::error_code ec;
        // With /music as the working folder, a file now at /music/old/a.wav is reported as
        // old/a.wav.
        std::string near = std::filesystem::proximate(path, ec).string();
        p.now_at = ec || near.empty() ? path : near;
      }
    }
  close_part_handles(r);
}

void release_recording(Recording* r, bool remove_created) {
  // The order matters: filters close before their drivers are destroyed, and shutdown runs before
  // the unload because it calls into the module.
  close_drivers(r);
  close_part_handles(r);
  for (uint32_t i = 0; i < r->count; i++) {
    DriverRun& d = r->drivers[i];
    std::error_code ec;
    if (remove_created)
      for (const PartFile& p : d.parts)
        if (!p.existed) std::filesystem::remove(p.name, ec);
    zrn_driver_destroy(d.driver);
    d.driver = nullptr;
  }
  r->count = 0;
  if (r->started) r->filter.shutdown();
  r->started = false;
  if (r->module) zrn_module_unload(r->module);
  r->module = nullptr;
  sound_file_close(r->sound_file);
  r->sound_file = nullptr;
}

bool trim_to_length(Recording* r, std::vector<std::string>* failures) {
  bool ok = true;
  for (uint32_t i = 0; i < r->o->drivers; i++) {
    if (r->drivers[i].parts.empty()) continue;
    PartFile& last = r->drivers[i].parts.back();
    // For 1009 frames at 44100 Hz no pass size from 220 to 882 divides the length, so passes are
    // 441 frames and the mix ends at 1323. A single part then has `want` 1009, and the last 314
    // frames go.
    if (last.end_frame <= r->plan.frames || last.removed) continue;
    // A part that began past the length (a stream that ended on a part's
    // edge) keeps none of its frames.
    uint64_t want = last.first_frame < r->plan.frames ? r->plan.frames - last.first_frame : 0;
    const std::string& path = part_path(last);
    // Only a file holding more whole frames than `want` is cut, so a short one is never
    // lengthened.
    if (file_sample_bytes(path) / r->plan.frame_bytes <= want) continue;  // it lost frames
    std::string why;
    if (!capture_set_frames(path.c_str(), want, &why)) {
      // A failed cut is noted and the loop goes on, so the other drivers' files are still trimmed.
      failures->push_back(path + ": cannot cut the last pass to " + std::to_string(want) +
                          " frames: " + why);
      ok = false;
    }
  }
  return ok;
}
