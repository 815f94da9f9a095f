// `zrn-host record`: loads the filter module, opens it on N drivers, mixes a
// source through the host's mixer thread, closes every driver, trims the
// files to the length asked and reports what each holds and what was lost.
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/zrn32.h"
#include "tools/zrn-host/host_os.h"
#include "tools/zrn-host/losses.h"
#include "tools/zrn-host/progress.h"
#include "tools/zrn-host/record_options.h"
#include "tools/zrn-host/record_outputs.h"
#include "tools/zrn-host/record_plan.h"
#include "tools/zrn-host/report.h"
#include "tools/zrn-host/report_format.h"
#include "tools/zrn-host/sound_file_source.h"
#include "tools/zrn-host/sources.h"
#include "tools/zrn-host/wav_check.h"
#include "tools/zrn-host/zrn_host.h"

// What the gate lets wait for the file: the ring, less one piece the writer
// may have put in the file before it frees the piece's ring space, less as
// much again for the pass that follows.
#define GATE_BYTES (FILTER_RING_HOLDS - 0x10000u)
// A file that waits this long without growing counts as stopped: the writer
// flushes every 300 ms.
#define STOPPED_AFTER_MS 2000
// Two looks at the files (every 50 or 100 ms) this far apart mean the process
// itself did not run in between.
#define LOOK_GAP_MS 500
#define RECORD_MAX_PARTS 10000u

typedef std::chrono::steady_clock Clock;

// The stop signal that came, 0 for none. The system may run the handler on
// any thread, the mixer's too, so a plain sig_atomic_t would be a data race
// with the main thread's reads; a lock-free atomic is safe in a handler.
static std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop handler needs a lock-free int");

// Signal handler. Asks the main loop to end the mix; further stop signals are
// ignored, so that the drivers' close, which completes the files, runs out.
static void on_stop_signal(int signal_number) {
  g_stop_signal = signal_number;
  ignore_stop_signals();
}

// Opens the file source ("-": standard input) and makes the options' rate and
// channels the file's where they were not given; where they were, the file
// is resampled and remixed to them. Without --seconds the length is the
// file's exact frame count at the mix's rate (standard input is read to its
// end first); with it, standard input is read as it comes. A file holding
// fewer frames than its header counts is recorded as far as it goes, and
// said once here.
static SoundFile* open_file_source(RecordOptions* o) {
  SoundFileInfo info{};
  std::string why;
  const char* path = o->source_path.c_str();
  SoundFile* f = sound_file_open(path, o->seconds_given, &info, &why);
  if (!f) {
    tool_fail("cannot read source '%s': %s", path, why.c_str());
    return nullptr;
  }
  int32_t rate = o->rate_given ? o->rate : info.rate;
  uint32_t channels = o->channels_given ? o->channels : info.channels;
  bool ok = true;
  if (info.channels != 1 && info.channels != 2)
    ok = tool_refuse("source '%s' has %u channels; only 1 or 2 can be recorded", path,
                     info.channels);
  else if (!o->rate_given && (info.rate < 1000 || info.rate > 384000))
    ok = tool_refuse(
        "source '%s' is %d Hz; only 1000 to 384000 Hz can be recorded (give --rate to "
        "resample it)",
        path, info.rate);
  else if (!o->seconds_given && info.frames == 0)
    ok = tool_refuse("source '%s' holds no samples", path);
  else if (!sound_file_set_output(f, rate, channels, &why))
    ok = tool_refuse("source '%s': %s", path, why.c_str());
  if (!ok) {
    sound_file_close(f);
    return nullptr;
  }
  if (!info.short_note.empty()) tool_fail("source '%s': %s", path, info.short_note.c_str());
  o->rate = rate;
  o->channels = channels;
  if (!o->seconds_given) o->seconds = (double)sound_file_output_frames(f) / rate;
  sound_file_set_gain(f, gain_from_db(o->gain_db));
  return f;
}

// After the mix: a file source that fell short returns EXIT_SOURCE_SHORT,
// said on standard error unless the open already said it; else 0.
static int source_end_status(const SoundFile* f, const RecordOptions* o) {
  if (!f || !sound_file_short(f)) return 0;
  uint64_t delivered = 0;
  bool early = false;
  if (sound_file_ended(f, &delivered, &early) && early)
    tool_fail("source '%s': %s after %llu frames; the rest of the recording is silence",
              o->source_path.c_str(), sound_file_early_cause(f), (unsigned long long)delivered);
  return EXIT_SOURCE_SHORT;
}

// One file of one driver.
struct PartFile {
  std::string name;
  bool existed;                // before the run: never removed
  uint64_t first_frame;        // of the driver's mix
  uint64_t end_frame;          // one past the last frame mixed into it
  uint64_t clipped_before[2];  // the driver's clipped counts when it opened
};

struct DriverRun {
  ZrnDriver* driver = nullptr;
  CaptureDriver* filter = nullptr;            // open filter or null; the mixer thread reopens it
  std::vector<PartFile> parts;                // the mixer thread appends during the mix
  std::atomic<uint32_t> part{0};              // index of the open part; mixer stores, main loads
  std::atomic<uint64_t> part_first_frame{0};  // its first frame, stored before `part`
};

// Everything one recording holds, released by release_recording.
struct Recording {
  const RecordOptions* o = nullptr;
  RecordPlan plan{};
  ZrnModule* module = nullptr;
  ZrnFilter filter{};
  bool started = false;
  uint32_t count = 0;  // drivers created
  DriverRun drivers[RECORD_MAX_DRIVERS];
  SoundFile* sound_file = nullptr;
  SourceTap* tap = nullptr;
  std::vector<FileIdentity> seen;  // what held each output name at the check, as `names`
  std::string next_part_failure;   // mixer thread; read after the join
};

static uint64_t file_sample_bytes(const std::string& name) {
  std::error_code ec;
  uint64_t n = std::filesystem::file_size(name, ec);
  return ec || n < WAV_HEADER_BYTES ? 0 : n - WAV_HEADER_BYTES;
}

// Any thread. True when the test-only variable `name` is set to `n`: the
// suite makes the nth of some step fail with it, as the kernel stand-in's
// fault hooks do for the filter.
static bool test_fault_at(const char* name, uint32_t n) {
  const char* v = getenv(name);
  return v && *v && strtoul(v, nullptr, 10) == n;
}

// Control side (the main thread before the mix, the mixer thread between
// passes). Points the filter at the driver's next part file, already checked
// with every other name, takes the name for this run (created exclusively
// unless --force was given for what held it) and opens it on the driver.
// False with `why` set, naming the file, when the name is no longer this
// run's or the filter refuses; a file the claim made is removed again.
static bool open_part(Recording* r, uint32_t driver, uint64_t first_frame, std::string* why) {
  DriverRun& d = r->drivers[driver];
  PartFile p{};
  uint32_t part = (uint32_t)d.parts.size();
  p.name = output_name(r->o->out, driver, r->o->drivers, part, r->plan.parts);
  p.first_frame = p.end_frame = first_frame;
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
  d.parts.push_back(p);
  d.part_first_frame.store(first_frame, std::memory_order_relaxed);
  d.part.store((uint32_t)d.parts.size() - 1, std::memory_order_release);
  return true;
}

// Closes every open filter, so every file is complete; with `remove_created`
// also deletes the files this run created (never one that was there
// before). Then shuts the filter down and unloads it.
static void release_recording(Recording* r, bool remove_created) {
  for (uint32_t i = 0; i < r->count; i++) {
    DriverRun& d = r->drivers[i];
    if (d.filter) r->filter.close_driver(d.filter);
    d.filter = nullptr;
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

// Loads the module and opens the filter on every driver. False, with the line
// printed, when any step fails.
static bool open_recording(Recording* r, const std::string& module_path) {
  const RecordOptions* o = r->o;
  r->module = zrn_module_load(module_path.c_str());
  if (!r->module)
    return tool_refuse("cannot load the filter module '%s': %s", module_path.c_str(),
                       zrn_host_error());
  if (!zrn_filter_bind(zrn_module_provider(r->module), &r->filter))
    return tool_refuse("module '%s' offers no \"%s\" interface", module_path.c_str(),
                       ZRN_FILTER_INTERFACE);
  r->filter.startup();
  r->started = true;
  uint32_t flags = (o->bits == 16 ? FORMAT_16BIT : 0u) | (o->channels == 2 ? FORMAT_STEREO : 0u);
  for (uint32_t i = 0; i < o->drivers; i++) {
    DriverRun& d = r->drivers[i];
    d.driver = zrn_driver_create(o->rate, flags, r->plan.pass_frames * o->channels * 4);
    if (!d.driver) return tool_refuse("the host could not create driver %u", i + 1);
    r->count++;
    std::string why;
    if (!open_part(r, i, 0, &why)) return tool_refuse("%s", why.c_str());
  }
  return true;
}

// Mixer thread, before each pass: once the open part holds its share, closes
// it and opens the next part on the same driver, so that no frame falls
// between the files. Says ZRN_PASS_REOPENED, so that the gate counts the new
// file from nothing.
static int next_part_between_passes(void* context, uint32_t driver, uint64_t samples,
                                    CaptureDriver** filter) {
  Recording* r = (Recording*)context;
  DriverRun& d = r->drivers[driver];
  uint64_t frames = samples / r->o->channels;
  PartFile& open = d.parts.back();
  if (frames - open.first_frame < r->plan.part_frames) return ZRN_PASS_GO_ON;
  open.end_frame = frames;
  r->filter.close_driver(d.filter);
  d.filter = nullptr;
  if (!open_part(r, driver, frames, &r->next_part_failure)) {
    *filter = nullptr;
    return ZRN_PASS_END;
  }
  *filter = d.filter;
  return ZRN_PASS_REOPENED;
}

// Mixer thread: the gate's view of the open part's file.
static uint64_t open_part_bytes(void* context, uint32_t driver) {
  Recording* r = (Recording*)context;
  return file_sample_bytes(r->drivers[driver].parts.back().name);
}

// Main thread: what the live view has seen of one part file.
struct LiveWatch {
  uint64_t overflow_frames;  // at least this many dropped by a full ring
  bool stopped_growing;      // bytes waited STOPPED_AFTER_MS while it did not grow
  uint64_t lost_frames;      // shown in the progress line
};

// Main thread's look at a driver's open part, between looks.
struct DriverWatch {
  uint32_t part = UINT32_MAX;
  uint64_t bytes = 0;
  Clock::time_point unchanged_since;
  bool looked = false;
  Clock::time_point last_look;
  std::vector<LiveWatch> parts;
};

// Compares what the mixer has mixed into the open part with what its file
// holds: beyond what the ring holds is dropped; bytes waiting while the file
// does not grow mean a failing write.
static void watch_driver(const Recording* r, ZrnMixer* mixer, uint32_t i, DriverWatch* w) {
  const DriverRun& d = r->drivers[i];
  uint32_t part = d.part.load(std::memory_order_acquire);
  uint64_t first = d.part_first_frame.load(std::memory_order_relaxed);
  uint64_t mixed = zrn_mixer_samples(mixer, i) / r->o->channels;
  std::string name = output_name(r->o->out, i, r->o->drivers, part, r->plan.parts);
  uint64_t bytes = file_sample_bytes(name);
  bool gone = !file_identity(name).exists;
  if (d.part.load(std::memory_order_acquire) != part || mixed < first) return;  // a new part
  if (w->parts.size() <= part) w->parts.resize(part + 1, LiveWatch{});
  LiveWatch& live = w->parts[part];
  Clock::time_point now = Clock::now();
  // Looks far apart mean this process was stopped (SIGSTOP, a suspended
  // machine) or starved, writer and all: no sign of a stalled file.
  bool gap = w->looked && now - w->last_look > std::chrono::milliseconds(LOOK_GAP_MS);
  w->looked = true;
  w->last_look = now;
  // A file removed by name has no length to see: its loss is said after the
  // close, as what it is.
  if (gone) return;
  uint64_t mixed_bytes = (mixed - first) * r->plan.frame_bytes;
  uint64_t waiting = mixed_bytes > bytes ? mixed_bytes - bytes : 0;
  if (waiting > FILTER_RING_HOLDS) {
    uint64_t dropped = (waiting - FILTER_RING_HOLDS) / r->plan.frame_bytes;
    if (dropped > live.overflow_frames) live.overflow_frames = dropped;
  }
  if (w->part != part || bytes != w->bytes || waiting == 0 || gap) {
    w->part = part;
    w->bytes = bytes;
    w->unchanged_since = now;
  } else if (now - w->unchanged_since > std::chrono::milliseconds(STOPPED_AFTER_MS)) {
    live.stopped_growing = true;
  }
  live.lost_frames = live.stopped_growing ? waiting / r->plan.frame_bytes : live.overflow_frames;
}

// Shows progress and watches the files until the mixer is done or a stop
// signal ends it.
static void run_mix(const Recording* r, ZrnMixer* mixer, DriverWatch* watches) {
  Progress progress;
  bool terminal = stream_is_terminal(stderr);
  double total_seconds = (double)r->plan.frames / r->o->rate;
  progress_begin(&progress, terminal, terminal ? terminal_columns(stderr) : 80, total_seconds);
  progress.quiet = r->o->quiet;
  bool stopping = false;
  double mixed = 0;
  while (!zrn_mixer_done(mixer)) {
    if (g_stop_signal && !stopping) {
      stopping = true;
      zrn_mixer_stop(mixer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(terminal ? 100 : 50));
    mixed = (double)zrn_mixer_samples(mixer, 0) / r->o->channels / r->o->rate;
    uint64_t lost = 0;
    for (uint32_t i = 0; i < r->count; i++) {
      watch_driver(r, mixer, i, &watches[i]);
      for (const LiveWatch& live : watches[i].parts) lost += live.lost_frames;
    }
    double peak[2];
    for (uint32_t c = 0; c < 2; c++)
      peak[c] = r->tap->live_peak[c].load(std::memory_order_relaxed) / (double)MIX_FULL_SCALE;
    progress_show(&progress, mixed, peak, r->o->channels, lost);
  }
  // The last look may have come before the last pass.
  mixed = (double)zrn_mixer_samples(mixer, 0) / r->o->channels / r->o->rate;
  progress_end(&progress, mixed, g_stop_signal != 0);
}

static std::string speed_text(const RecordOptions* o) {
  if (o->speed_max) return "max";
  char text[32];
  snprintf(text, sizeof text, "%g", o->speed);
  return text;
}

static void print_start_line(const Recording* r) {
  const RecordOptions* o = r->o;
  const RecordPlan& p = r->plan;
  char parts[96] = "";
  if (p.parts > 1)
    snprintf(parts, sizeof parts, " in %u parts of %llu frames", p.parts,
             (unsigned long long)p.part_frames);
  fprintf(
      stderr, "recording: %s%s, %.3f s (%llu frames)%s at %d Hz, %u-bit %s, source %s, speed %s\n",
      report_text(o->out).c_str(), o->drivers > 1 ? " (numbered)" : "", (double)p.frames / o->rate,
      (unsigned long long)p.frames, parts, o->rate, o->bits, o->channels == 2 ? "stereo" : "mono",
      report_text(o->source_text).c_str(), speed_text(o).c_str());
}

// Cuts the last pass's tail past the length asked from each driver's last
// part, now that the filter has closed it. False, with a line, when a cut fails.
static bool trim_to_length(Recording* r) {
  bool ok = true;
  for (uint32_t i = 0; i < r->o->drivers; i++) {
    if (r->drivers[i].parts.empty()) continue;
    PartFile& last = r->drivers[i].parts.back();
    if (last.end_frame <= r->plan.frames) continue;
    uint64_t want = r->plan.frames - last.first_frame;
    if (file_sample_bytes(last.name) / r->plan.frame_bytes <= want) continue;  // it lost frames
    std::string why;
    if (!capture_set_frames(last.name.c_str(), want, &why)) {
      fprintf(stderr, "zrn-host: %s: cannot cut the last pass to %llu frames: %s\n",
              last.name.c_str(), (unsigned long long)want, why.c_str());
      ok = false;
    }
  }
  return ok;
}

// Prints the report, one block per file, and a line on standard error for
// each loss. The exit status.
static int report_recording(const Recording* r, const DriverWatch* watches, const bool* stalled,
                            bool trimmed) {
  const RecordOptions* o = r->o;
  uint32_t files = 0;
  for (uint32_t i = 0; i < o->drivers; i++) files += (uint32_t)r->drivers[i].parts.size();
  print_recording_head(o->drivers, g_stop_signal != 0, files, r->plan.frames);
  bool all_agree = true, lost = !trimmed;
  std::string speed = speed_text(o);
  for (uint32_t i = 0; i < o->drivers; i++) {
    const DriverRun& d = r->drivers[i];
    for (uint32_t p = 0; p < d.parts.size(); p++) {
      const PartFile& part = d.parts[p];
      uint64_t end = part.end_frame < r->plan.frames ? part.end_frame : r->plan.frames;
      PartWatch w{};
      w.frames_mixed = end > part.first_frame ? end - part.first_frame : 0;
      w.file_bytes = file_sample_bytes(part.name) + WAV_HEADER_BYTES;
      w.frame_bytes = r->plan.frame_bytes;
      w.frames_recorded = (w.file_bytes - WAV_HEADER_BYTES) / w.frame_bytes;
      bool last = p + 1 == d.parts.size();
      if (p < watches[i].parts.size()) {
        w.overflow_frames = watches[i].parts[p].overflow_frames;
        w.stopped_growing = watches[i].parts[p].stopped_growing;
      }
      w.gate_stalled = last && stalled[i];
      w.limit_frames = header_limit_frames(w.frame_bytes);
      w.file_gone = !file_identity(part.name).exists;
      std::filesystem::path folder = std::filesystem::path(part.name).parent_path();
      std::error_code ec;
      if (w.file_gone && !folder.empty() && !std::filesystem::is_directory(folder, ec))
        w.folder_gone = folder.string();
      DriverReport report{part.name,
                          o->rate,
                          o->channels,
                          w.frames_mixed,
                          {r->tap->clipped[i][0] - part.clipped_before[0],
                           r->tap->clipped[i][1] - part.clipped_before[1]},
                          i + 1,
                          p + 1,
                          say_losses(part.name, w, speed.c_str())};
      lost |= report.loss != "none";
      all_agree &= print_driver_report(report);
    }
  }
  if (!r->next_part_failure.empty()) {
    tool_fail("the mix ended early: %s", r->next_part_failure.c_str());
    lost = true;
  }
  int written = report_written();
  if (written) return written;
  if (lost) return EXIT_LOST;
  if (!all_agree) return EXIT_DISAGREES;
  return g_stop_signal ? 128 + g_stop_signal : 0;
}

int cmd_record(int argc, char** argv, const char* program_path) {
  RecordOptions o;
  if (!parse_record_options(argc, argv, &o)) return EXIT_BAD_INPUT;
  Recording r;
  r.o = &o;
  SourceTap tap{};
  r.tap = &tap;
  ZrnSignal signal_config{};
  if (o.source == SOURCE_FILE) {
    sound_file_set_quiet(o.quiet);
    r.sound_file = open_file_source(&o);
    if (!r.sound_file) return EXIT_BAD_INPUT;
    tap.inner = sound_file_source;
    tap.inner_context = r.sound_file;
  } else {
    if (o.source == SOURCE_SINE && o.sine_hz >= o.rate / 2.0) {
      return tool_fail("sine of %g Hz is not below half the rate (%g Hz)", o.sine_hz, o.rate / 2.0);
    }
    signal_config = builtin_signal(&o);
    tap.inner = zrn_signal_source;
    tap.inner_context = &signal_config;
  }
  uint64_t frames = (uint64_t)llround(o.seconds * o.rate);
  // A length that rounds to no frame at the final rate is refused, not
  // stretched to one.
  const char* option = nullptr;
  double asked = 0;
  if (frames == 0) {
    option = "--seconds";
    asked = o.seconds;
  } else if (o.split_seconds > 0 && llround(o.split_seconds * o.rate) == 0) {
    option = "--split";
    asked = o.split_seconds;
  }
  if (option) {
    release_recording(&r, false);
    return tool_fail("%s %g: is less than one frame at %d Hz", option, asked, o.rate);
  }
  r.plan = plan_recording(&o, frames);
  if (r.plan.parts > RECORD_MAX_PARTS) {
    release_recording(&r, false);
    return tool_fail("--split %g would make %u files per driver; at most %u", o.split_seconds,
                     r.plan.parts, RECORD_MAX_PARTS);
  }
  std::string module_path = module_path_for(o.module, program_path);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < o.drivers; i++)
    for (uint32_t p = 0; p < r.plan.parts; p++)
      names.push_back(output_name(o.out, i, o.drivers, p, r.plan.parts));
  std::vector<GuardedFile> guarded{
      {program_file(program_path), "this program"},
      {module_path, "the filter module"},
      {library_file_of((const void*)&zrn_host_error), "the host library"}};
  if (o.source == SOURCE_FILE) guarded.push_back({o.source_path, "the source file"});
  if (!check_outputs(&o, names, guarded, &r.seen)) {
    release_recording(&r, false);
    return EXIT_BAD_INPUT;
  }
  // From here on a stop signal no longer kills: it ends the mix, and every
  // file the opens create is still closed.
  g_stop_signal = 0;
  catch_stop_signals(on_stop_signal);
  // At --speed max the writers' waits run on the mix's clock, so the render
  // waits on work, not on their 300 ms; started before the opens, which
  // start the writers. Byte for byte the files are those of a paced run.
  bool render_clock = o.speed_max && zrn_render_clock_start();
  if (!open_recording(&r, module_path)) {
    release_recording(&r, true);
    if (render_clock) zrn_render_clock_stop();
    return EXIT_BAD_INPUT;
  }

  ZrnMixConfig config{source_tap,
                      &tap,
                      o.speed,
                      r.plan.mix_frames,
                      next_part_between_passes,
                      open_part_bytes,
                      &r,
                      o.speed_max ? GATE_BYTES : 0u,
                      0,
                      render_clock ? 1 : 0};
  if (!o.quiet) print_start_line(&r);
  ZrnDriver* drivers[RECORD_MAX_DRIVERS];
  CaptureDriver* filters[RECORD_MAX_DRIVERS];
  for (uint32_t i = 0; i < r.count; i++) {
    drivers[i] = r.drivers[i].driver;
    filters[i] = r.drivers[i].filter;
  }
  if (test_fault_at("ZRN_HOST_TEST_FAIL_THREAD_START", 1)) zrn_mixer_fail_starts(1);
  ZrnMixer* mixer = zrn_mixer_start(&r.filter, drivers, filters, r.count, &config);
  if (!mixer) {
    release_recording(&r, true);
    if (render_clock) zrn_render_clock_stop();
    return tool_fail(
        "the host's mixer thread could not start (the system gave no thread); nothing was "
        "recorded and the files this run created were removed");
  }
  DriverWatch watches[RECORD_MAX_DRIVERS];
  run_mix(&r, mixer, watches);
  bool stalled[RECORD_MAX_DRIVERS] = {};
  for (uint32_t i = 0; i < r.count; i++) {
    if (!r.drivers[i].parts.empty())
      r.drivers[i].parts.back().end_frame = zrn_mixer_samples(mixer, i) / o.channels;
    stalled[i] = zrn_mixer_stalled(mixer, i) != 0;
  }
  zrn_mixer_join(mixer);
  // The closes below stop each writer by its event; the clock is done.
  if (render_clock) zrn_render_clock_stop();
  int source_status = source_end_status(r.sound_file, &o);
  // Closes every driver: the files are complete. The part lists stay.
  uint32_t count = r.count;
  for (uint32_t i = 0; i < count; i++) {
    if (r.drivers[i].filter) r.filter.close_driver(r.drivers[i].filter);
    r.drivers[i].filter = nullptr;
  }
  bool trimmed = trim_to_length(&r);
  int status = report_recording(&r, watches, stalled, trimmed);
  if (source_status && (status == 0 || status > 128)) status = source_status;
  release_recording(&r, false);
  default_stop_signals();
  return status;
}
