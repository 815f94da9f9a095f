// Opening the filter on a recording's drivers, each on its first part file,
// and each part file after it.
#include "tools/zrn-host/record/parts.h"

#include "tools/zrn-host/filter_facts.h"
#include "tools/zrn-host/record/outputs.h"

bool open_part(Recording* r, uint32_t driver, uint64_t first_frame, std::string* why) {
  DriverRun& d = r->drivers[driver];
  PartFile p{};
  uint32_t part = (uint32_t)d.parts.size();
  p.name = part_name(r, driver, part);
  p.first_frame = p.end_frame = first_frame;
  p.start_utc_ms = utc_now_ms();
  p.clipped_before[0] = r->tap->clipped[driver][0];
  p.clipped_before[1] = r->tap->clipped[driver][1];
  if (r->filter.set_provider_preference(r->filter.filename_token, p.name.c_str()) == -1) {
    *why = "the filter refused the file name '" + p.name + "'";
    return false;
  }
  OutputClaim claim{};
  if (!claim_output(p.name, r->seen.at((size_t)driver * r->plan.parts + part), &claim, why))
    return false;
  p.existed = !claim.created;
  if (test_fault_at("ZRN_HOST_TEST_FAIL_PART_OPEN", part + 1)) {
    *why = "the filter refused to open '" + p.name + "': a test fault";
    unclaim_output(p.name, claim);
    return false;
  }
  d.filter = r->filter.open_driver(zrn_driver_handle(d.driver), zrn_driver_build_buffer(d.driver),
                                   zrn_driver_build_bytes(d.driver));
  if (!d.filter) {
    *why = open_refusal(p.name, r->filter.error());
    unclaim_output(p.name, claim);
    return false;
  }
  // The gate's look at the file from now on: the file the filter has just
  // opened, followed through a rename. Should the name have gone already,
  // nothing is held and the gate sees a file that does not grow.
  file_hold_length(p.name.c_str(), &d.open_file);
  d.parts.push_back(p);
  d.part_first_frame.store(first_frame, std::memory_order_relaxed);
  // Publishes the part's entry and its first frame to the live watch.
  d.part.store((uint32_t)d.parts.size() - 1, std::memory_order_release);
  return true;
}

int next_part_between_passes(void* recording, uint32_t driver, uint64_t samples,
                             CaptureDriver** filter) {
  Recording* r = (Recording*)recording;
  DriverRun& d = r->drivers[driver];
  uint64_t frames = samples / r->o->channels;
  PartFile& open = d.parts.back();
  // A stream with no length asked ends the take at its end: the pass that
  // held its last frame was the last, and no part opens past it.
  uint64_t delivered = 0;
  bool early = false;
  if (r->plan.open_ended && r->sound_file && sound_file_ended(r->sound_file, &delivered, &early) &&
      frames >= delivered)
    return ZRN_PASS_END;
  if (frames - open.first_frame < r->plan.part_frames) return ZRN_PASS_GO_ON;
  open.end_frame = frames;
  r->filter.close_driver(d.filter);
  d.filter = nullptr;
  keep_part_held(r, &d);
  if (!open_part(r, driver, frames, &r->next_part_failure)) {
    *filter = nullptr;
    return ZRN_PASS_END;
  }
  *filter = d.filter;
  return ZRN_PASS_REOPENED;
}

uint64_t open_part_bytes(void* recording, uint32_t driver) {
  HeldFile* f = &((Recording*)recording)->drivers[driver].open_file;
  uint64_t bytes = 0;
  // A file removed while it records keeps nothing: it counts as empty, so
  // that the gate ends the mix once the file stops growing, as it would for
  // a name that is gone.
  if (f->handle == -1 || !held_length(f, &bytes) || !held_has_name(f)) return 0;
  return bytes < WAVE_HEADER_BYTES ? 0 : bytes - WAVE_HEADER_BYTES;
}

bool open_recording(Recording* r, const std::string& module_path, std::string* why) {
  const RecordOptions* o = r->o;
  r->module = zrn_module_load(module_path.c_str());
  if (!r->module) {
    *why = "cannot load the filter module '" + module_path + "': " + zrn_host_error();
    return false;
  }
  if (!zrn_filter_bind(zrn_module_provider(r->module), &r->filter)) {
    *why = "module '" + module_path + "' offers no \"" + ZRN_FILTER_INTERFACE + "\" interface";
    return false;
  }
  r->filter.startup();
  r->started = true;
  r->held_budget = held_files_allowed();
  uint32_t flags = (o->bits == 16 ? FORMAT_16BIT : 0u) | (o->channels == 2 ? FORMAT_STEREO : 0u);
  for (uint32_t i = 0; i < o->drivers; i++) {
    DriverRun& d = r->drivers[i];
    d.driver = zrn_driver_create(o->rate, flags, r->plan.pass_frames * o->channels * 4);
    if (!d.driver) {
      *why = "the host could not create driver " + std::to_string(i + 1);
      return false;
    }
    r->count++;
    if (!open_part(r, i, 0, why)) return false;
  }
  return true;
}
