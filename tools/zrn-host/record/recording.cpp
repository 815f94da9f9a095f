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
  std::error_code ec;
  uint64_t n = std::filesystem::file_size(name, ec);
  return ec || n < WAVE_HEADER_BYTES ? 0 : n - WAVE_HEADER_BYTES;
}

void close_drivers(Recording* r) {
  for (uint32_t i = 0; i < r->count; i++) {
    if (r->drivers[i].filter) r->filter.close_driver(r->drivers[i].filter);
    r->drivers[i].filter = nullptr;
    held_close(&r->drivers[i].open_file);
  }
}

void release_recording(Recording* r, bool remove_created) {
  close_drivers(r);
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
    if (last.end_frame <= r->plan.frames) continue;
    uint64_t want = r->plan.frames - last.first_frame;
    if (file_sample_bytes(last.name) / r->plan.frame_bytes <= want) continue;  // it lost frames
    std::string why;
    if (!capture_set_frames(last.name.c_str(), want, &why)) {
      failures->push_back(last.name + ": cannot cut the last pass to " + std::to_string(want) +
                          " frames: " + why);
      ok = false;
    }
  }
  return ok;
}
