// `zrn-host record`: loads the filter module, opens it on N drivers, mixes a
// source through the host's mixer thread, closes every driver and reports.
#include <math.h>
#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <thread>

#include "host/zrn32.h"
#include "tools/zrn-host/host_os.h"
#include "tools/zrn-host/progress.h"
#include "tools/zrn-host/record_options.h"
#include "tools/zrn-host/report.h"
#include "tools/zrn-host/sound_file_source.h"
#include "tools/zrn-host/sources.h"
#include "tools/zrn-host/zrn_host.h"

#define FILTER_NAME_BYTES 255u  // the longest "Filename" the filter takes

static volatile sig_atomic_t g_interrupted = 0;

// Signal handler. Asks the main loop to end the mix; further Ctrl-Cs are
// ignored so that the drivers' close, which completes the files, runs out.
static void on_interrupt(int) {
  g_interrupted = 1;
  signal(SIGINT, SIG_IGN);
}

// "capture.wav" for one driver; "capture-1.wav", "capture-2.wav", ... for more.
static std::string output_name(const std::string& out, uint32_t index, uint32_t count) {
  if (count == 1) return out;
  std::filesystem::path p(out);
  std::filesystem::path numbered = p.parent_path() / p.stem();
  return numbered.string() + "-" + std::to_string(index + 1) + p.extension().string();
}

static bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

// Refuses, before anything is created, a name the filter cannot take, a
// missing folder, and an output that is the source itself.
static bool check_output(const RecordOptions* o, const std::string& name) {
  if (name.size() > FILTER_NAME_BYTES)
    return tool_refuse("output name '%s' is longer than the filter's %u bytes", name.c_str(),
                       FILTER_NAME_BYTES);
  std::filesystem::path folder = std::filesystem::path(name).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    return tool_refuse("cannot write '%s': folder '%s' does not exist", name.c_str(),
                       folder.string().c_str());
  if (o->source == SOURCE_FILE && same_file(name, o->source_path))
    return tool_refuse("output '%s' is the source file itself", name.c_str());
  return true;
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
    tool_fail("source '%s': a read failed after %llu frames; the rest of the recording is silence",
              o->source_path.c_str(), (unsigned long long)delivered);
  return EXIT_SOURCE_SHORT;
}

// Everything one recording holds, released by release_recording.
struct Recording {
  ZrnModule* module = nullptr;
  ZrnFilter filter{};
  bool started = false;
  uint32_t count = 0;   // drivers created
  uint32_t opened = 0;  // filters open on them
  ZrnDriver* drivers[RECORD_MAX_DRIVERS] = {};
  CaptureDriver* filters[RECORD_MAX_DRIVERS] = {};
  std::string names[RECORD_MAX_DRIVERS];
  SoundFile* sound_file = nullptr;
};

// Closes every open filter, so every file is complete; with `remove_files`
// also deletes the files those opens created. Then shuts the filter down and
// unloads it.
static void release_recording(Recording* r, bool remove_files) {
  for (uint32_t i = 0; i < r->opened; i++) {
    r->filter.close_driver(r->filters[i]);
    std::error_code ec;
    if (remove_files) std::filesystem::remove(r->names[i], ec);
  }
  r->opened = 0;
  for (uint32_t i = 0; i < r->count; i++) zrn_driver_destroy(r->drivers[i]);
  r->count = 0;
  if (r->started) r->filter.shutdown();
  if (r->module) zrn_module_unload(r->module);
  sound_file_close(r->sound_file);
  *r = Recording{};
}

// A pass of about 10 ms, at least 64 and at most 4096 frames.
static uint32_t build_bytes_for(const RecordOptions* o) {
  uint32_t frames = (uint32_t)o->rate / 100;
  frames = frames < 64 ? 64 : frames > 4096 ? 4096 : frames;
  return frames * o->channels * 4;
}

// Loads the module and opens the filter on every driver. False, with the line
// printed and nothing of this recording's left on disk, when any step fails.
static bool open_recording(const RecordOptions* o, const std::string& module_path, Recording* r) {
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
    r->names[i] = output_name(o->out, i, o->drivers);
    r->drivers[i] = zrn_driver_create(o->rate, flags, build_bytes_for(o));
    if (!r->drivers[i]) return tool_refuse("the host could not create driver %u", i + 1);
    r->count++;
    if (r->filter.set_provider_preference(r->filter.filename_token, r->names[i].c_str()) == -1)
      return tool_refuse("the filter refused the file name '%s'", r->names[i].c_str());
    r->filters[i] = r->filter.open_driver(zrn_driver_handle(r->drivers[i]),
                                          zrn_driver_build_buffer(r->drivers[i]),
                                          zrn_driver_build_bytes(r->drivers[i]));
    if (!r->filters[i]) {
      const char* why = r->filter.error();
      return tool_refuse("the filter refused to open '%s': %s", r->names[i].c_str(),
                         why ? why : "no reason given");
    }
    r->opened++;
  }
  return true;
}

static void print_start_line(const RecordOptions* o, uint64_t frames) {
  fprintf(stderr, "recording: %s%s, %.3f s (%llu frames) at %d Hz, %u-bit %s, source %s, x%g\n",
          o->out.c_str(), o->drivers > 1 ? " (numbered)" : "", (double)frames / o->rate,
          (unsigned long long)frames, o->rate, o->bits, o->channels == 2 ? "stereo" : "mono",
          o->source_text.c_str(), o->speed);
}

// Shows progress until the mixer is done or Ctrl-C stops it. True when stopped.
static bool run_mix(ZrnMixer* mixer, const SourceTap* tap, const RecordOptions* o,
                    double total_seconds) {
  Progress progress;
  bool terminal = stream_is_terminal(stderr);
  progress_begin(&progress, terminal, total_seconds);
  bool interrupted = false;
  double mixed = 0;
  while (!zrn_mixer_done(mixer)) {
    if (g_interrupted && !interrupted) {
      interrupted = true;
      zrn_mixer_stop(mixer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(terminal ? 100 : 50));
    mixed = (double)zrn_mixer_samples(mixer, 0) / o->channels / o->rate;
    double peak[2];
    for (uint32_t c = 0; c < 2; c++)
      peak[c] = tap->live_peak[c].load(std::memory_order_relaxed) / (double)MIX_FULL_SCALE;
    progress_show(&progress, mixed, peak, o->channels);
  }
  progress_end(&progress, mixed, interrupted);
  return interrupted;
}

int cmd_record(int argc, char** argv, const char* program_path) {
  RecordOptions o;
  if (!parse_record_options(argc, argv, &o)) return EXIT_BAD_INPUT;
  Recording r;
  SourceTap tap{};
  ZrnSignal signal_config{};
  if (o.source == SOURCE_FILE) {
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
  for (uint32_t i = 0; i < o.drivers; i++) {
    if (!check_output(&o, output_name(o.out, i, o.drivers))) {
      release_recording(&r, false);
      return EXIT_BAD_INPUT;
    }
  }
  std::string module_path =
      !o.module.empty()
          ? o.module
          : (std::filesystem::path(program_folder(program_path)) / ZRN_HOST_MODULE_FILE).string();
  // From here on Ctrl-C no longer kills: it ends the mix, and every file the
  // opens create is still closed.
  g_interrupted = 0;
  signal(SIGINT, on_interrupt);
  if (!open_recording(&o, module_path, &r)) {
    release_recording(&r, true);
    return EXIT_BAD_INPUT;
  }

  uint64_t frames = (uint64_t)llround(o.seconds * o.rate);
  if (frames == 0) frames = 1;
  ZrnMixConfig config{source_tap, &tap, o.speed, frames};
  print_start_line(&o, frames);
  ZrnMixer* mixer = zrn_mixer_start(&r.filter, r.drivers, r.filters, r.opened, &config);
  if (!mixer) {
    release_recording(&r, true);
    return tool_fail("the host's mixer thread could not start");
  }
  bool interrupted = run_mix(mixer, &tap, &o, (double)frames / o.rate);
  uint64_t mixed[RECORD_MAX_DRIVERS];
  for (uint32_t i = 0; i < r.opened; i++) mixed[i] = zrn_mixer_samples(mixer, i) / o.channels;
  zrn_mixer_join(mixer);
  int source_status = source_end_status(r.sound_file, &o);

  std::string names[RECORD_MAX_DRIVERS];
  uint32_t count = r.opened;
  for (uint32_t i = 0; i < count; i++) names[i] = r.names[i];
  release_recording(&r, false);  // closes every driver: the files are complete
  signal(SIGINT, SIG_DFL);

  printf("drivers: %u\n", count);
  printf("interrupted: %s\n", interrupted ? "yes" : "no");
  bool all_agree = true;
  for (uint32_t i = 0; i < count; i++) {
    DriverReport report{
        names[i], o.rate, o.channels, mixed[i], {tap.clipped[i][0], tap.clipped[i][1]}};
    all_agree &= print_driver_report(report);
  }
  return !all_agree ? EXIT_DISAGREES : source_status;
}
