// `zrn-host record`: sets up the source, checks the output names, opens the
// recording, runs the mix with the live watch and the progress line, closes
// every driver, trims the files to the length asked, and says what each holds
// and what was lost. The engine below (record/) hands its reasons up; this
// file prints them.
#include <math.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/zrn32.h"
#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"
#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/join_run.h"
#include "tools/zrn-host/cli/module_path.h"
#include "tools/zrn-host/cli/options.h"
#include "tools/zrn-host/cli/progress.h"
#include "tools/zrn-host/cli/record_report.h"
#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/cli/stdin_progress.h"
#include "tools/zrn-host/filter_facts.h"
#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/record/losses.h"
#include "tools/zrn-host/record/outputs.h"
#include "tools/zrn-host/record/parts.h"
#include "tools/zrn-host/record/plan.h"
#include "tools/zrn-host/record/recording.h"
#include "tools/zrn-host/record/source_setup.h"
#include "tools/zrn-host/record/watch.h"
#include "tools/zrn-host/source/tap.h"

// What the gate lets wait for the file: the ring, less one piece the writer
// may have put in the file before it frees the piece's ring space, less as
// much again for the pass that follows.
#define GATE_BYTES (FILTER_RING_HOLDS - 0x10000u)
#define RECORD_MAX_PARTS 10000u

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

// Main thread, during the mix: what the progress line shows of it now.
static ProgressLook look_at(const Recording* r, ZrnMixer* mixer, uint64_t lost) {
  const RecordOptions* o = r->o;
  ProgressLook look;
  look.seconds = (double)zrn_mixer_samples(mixer, 0) / o->channels / o->rate;
  look.channels = o->channels;
  uint32_t peak[2];
  live_peak_read(&r->tap->live_peak, peak);
  for (uint32_t c = 0; c < 2; c++) {
    look.peak[c] = peak[c] / (double)MIX_FULL_SCALE;
    look.clipped[c] = r->tap->live_clipped[c].load(std::memory_order_relaxed);
  }
  look.lost = lost;
  // Every output is in the folder of --out.
  look.disk_free = disk_free_bytes(o->out);
  look.bytes_per_second = (double)o->rate * r->plan.frame_bytes * o->drivers;
  return look;
}

// Shows progress and watches the files until the mixer is done or a stop
// signal ends it.
static void run_mix(const Recording* r, ZrnMixer* mixer, DriverWatch* watches) {
  Progress progress;
  bool terminal = stream_is_terminal(stderr);
  ProgressStyle style = r->o->quiet  ? PROGRESS_STYLE_QUIET
                        : r->o->json ? PROGRESS_STYLE_JSON
                        : terminal   ? PROGRESS_STYLE_TERMINAL
                                     : PROGRESS_STYLE_PLAIN;
  double total_seconds = (double)r->plan.frames / r->o->rate;
  progress_begin(&progress, style, terminal ? terminal_columns(stderr) : 80, total_seconds);
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  bool stopping = false;
  uint64_t lost = 0;
  while (!zrn_mixer_done(mixer)) {
    if (g_stop_signal && !stopping) {
      stopping = true;
      zrn_mixer_stop(mixer);
    }
    // Wakes at the mix's end at once: a render of a few tens of
    // milliseconds does not wait out a whole look.
    zrn_mixer_wait(mixer, style == PROGRESS_STYLE_TERMINAL ? 100 : 50);
    lost = 0;
    for (uint32_t i = 0; i < r->count; i++) {
      watch_driver(r, mixer, i, &watches[i]);
      for (const LiveWatch& live : watches[i].parts) lost += live.lost_frames;
    }
    ProgressLook look = look_at(r, mixer, lost);
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - began;
    progress_show(&progress, &look, wall.count());
  }
  // The last look may have come before the last pass; the mixer is done, so
  // its counts are final.
  ProgressLook look = look_at(r, mixer, lost);
  progress_end(&progress, &look, g_stop_signal != 0);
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
      PartWatch w = part_watch(r, &watches[i], stalled[i], i, p);
      std::vector<std::string> lines;
      FileReport report{part.name,
                        o->rate,
                        o->channels,
                        w.frames_mixed,
                        {r->tap->clipped[i][0] - part.clipped_before[0],
                         r->tap->clipped[i][1] - part.clipped_before[1]},
                        i + 1,
                        p + 1,
                        part.first_frame,
                        part.start_utc_ms,
                        name_losses(part.name, w, speed.c_str(), &lines)};
      for (const std::string& line : lines) fprintf(stderr, "zrn-host: %s\n", line.c_str());
      lost |= report.loss != "none";
      all_agree &= print_file_report(report);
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

// The name driver `driver`'s parts are joined into: --out's name for that
// driver alone, which no part takes.
static std::string joined_name(const RecordOptions* o, uint32_t driver) {
  return output_name(o->out, driver, o->drivers, 0, 1);
}

// After a recording in parts whose status is `status`: with --join and 0,
// joins each driver's parts, in order, into joined_name (a plain WAV while
// it fits, RF64 past that), verified by reading it back, and removes the
// parts only then. A join that fails keeps every part and says so. The
// status: `status` when nothing was to be joined, EXIT_JOIN_FAILED when a
// join failed or a joined part could not be removed, 128 + N when signal N
// stopped a join.
static int join_recording(const Recording* r, int status) {
  const RecordOptions* o = r->o;
  if (!o->join || r->plan.parts < 2) return status;
  if (status != 0) {
    const char* why = status == EXIT_LOST            ? "frames were lost"
                      : status == EXIT_DISAGREES     ? "a header disagrees with its file"
                      : status == EXIT_SOURCE_SHORT  ? "the source fell short"
                      : status == EXIT_REPORT_FAILED ? "the report could not be written"
                      : status > 128                 ? "the recording was interrupted"
                                                     : "the recording did not complete";
    tool_fail("join: not joined, since %s; the parts are kept", why);
    return status;
  }
  for (uint32_t i = 0; i < o->drivers; i++) {
    JoinRequest q;
    for (const PartFile& p : r->drivers[i].parts) q.parts.push_back(p.name);
    q.out = joined_name(o, i);
    q.format = JOIN_WAV;
    q.force = o->force;
    q.wav_limit_bytes = join_wav_limit();
    JoinResult joined;
    int stop_signal = 0;
    if (!run_join(q, o->quiet, &joined, &stop_signal)) {
      tool_fail("join: %s; the parts are kept", joined.reason.c_str());
      if (joined.status == JOIN_STOPPED) return 128 + (stop_signal ? stop_signal : SIGINT);
      status = EXIT_JOIN_FAILED;
      continue;
    }
    print_joined_block(q.out, i + 1, joined);
    for (const std::string& part : q.parts) {
      std::error_code ec;
      if (!std::filesystem::remove(part, ec)) {
        tool_fail("join: cannot remove part '%s' after the join: %s", part.c_str(),
                  ec ? ec.message().c_str() : "it is gone");
        status = EXIT_JOIN_FAILED;
      }
    }
  }
  int written = report_written();
  return written ? written : status;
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
    std::string why, note;
    StdinProgress copy_progress{};
    r.sound_file =
        open_file_source(&o, o.quiet ? nullptr : show_stdin_progress, &copy_progress, &why, &note);
    if (!r.sound_file) return tool_fail("%s", why.c_str());
    if (!note.empty()) tool_fail("%s", note.c_str());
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
  for (uint32_t i = 0; i < o.drivers; i++)
    for (uint32_t p = 0; p < r.plan.parts; p++)
      r.names.push_back(output_name(o.out, i, o.drivers, p, r.plan.parts));
  std::vector<GuardedFile> guarded{
      {program_file(program_path), "this program"},
      {module_path, "the filter module"},
      {library_file_of((const void*)&zrn_host_error), "the host library"}};
  if (o.source == SOURCE_FILE) guarded.push_back({o.source_path, "the source file"});
  std::string refused;
  if (!check_outputs(&o, r.names, guarded, &r.seen, &refused)) {
    release_recording(&r, false);
    return tool_fail("%s", refused.c_str());
  }
  // The names the parts are joined into are checked as every output is:
  // a run that could not join at its end does not start.
  if (o.join && r.plan.parts > 1) {
    std::vector<std::string> joined;
    std::vector<FileIdentity> joined_seen;
    for (uint32_t i = 0; i < o.drivers; i++) joined.push_back(joined_name(&o, i));
    if (!check_outputs(&o, joined, guarded, &joined_seen, &refused)) {
      release_recording(&r, false);
      return tool_fail("--join: %s", refused.c_str());
    }
  }
  // From here on a stop signal no longer kills: it ends the mix, and every
  // file the opens create is still closed.
  g_stop_signal = 0;
  catch_stop_signals(on_stop_signal);
  // At --speed max the writers' waits run on the mix's clock, so the render
  // waits on work, not on their 300 ms; started before the opens, which
  // start the writers. Byte for byte the files are those of a paced run.
  bool render_clock = o.speed_max && zrn_render_clock_start();
  // Tests only: writers that flush only at the close, so that an overflow
  // does not depend on how fast a loaded machine mixes.
  if (test_fault_at("ZRN_HOST_TEST_HOLD_WRITERS", 1)) zrn_test_hold_timed_waits(1);
  std::string failed;
  if (!open_recording(&r, module_path, &failed)) {
    tool_fail("%s", failed.c_str());
    release_recording(&r, true);
    if (render_clock) zrn_render_clock_stop();
    return EXIT_BAD_INPUT;
  }

  live_peak_start(&tap.live_peak, o.rate);
  ZrnMixConfig config{};
  config.source = source_tap;
  config.source_context = &tap;
  config.speed = o.speed;
  config.frames = r.plan.mix_frames;
  config.between_passes = next_part_between_passes;
  config.hook_context = &r;
  // At --speed max the gate holds each pass until the file has room for it,
  // so that nothing is dropped; paced runs have none and say what overflows.
  config.gate.file_bytes = open_part_bytes;
  config.gate.bytes = o.speed_max ? GATE_BYTES : 0u;
  config.gate.render_clock = render_clock ? 1 : 0;
  if (!o.quiet) print_start_line(&r);
  ZrnDriver* drivers[RECORD_MAX_DRIVERS];
  CaptureDriver* filters[RECORD_MAX_DRIVERS];
  for (uint32_t i = 0; i < r.count; i++) {
    drivers[i] = r.drivers[i].driver;
    filters[i] = r.drivers[i].filter;
  }
  if (test_fault_at("ZRN_HOST_TEST_FAIL_THREAD_START", 1)) zrn_mixer_fail_starts(1);
  // The first parts start with the mix itself, one time for every driver;
  // the mixer thread that starts next reads them.
  int64_t mix_start = utc_now_ms();
  for (uint32_t i = 0; i < r.count; i++) r.drivers[i].parts.front().start_utc_ms = mix_start;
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
  std::string short_note;
  int source_status = source_fell_short(r.sound_file, &o, &short_note) ? EXIT_SOURCE_SHORT : 0;
  if (!short_note.empty()) tool_fail("%s", short_note.c_str());
  // Closes every driver: the files are complete. The part lists stay.
  close_drivers(&r);
  std::vector<std::string> cut_failures;
  bool trimmed = trim_to_length(&r, &cut_failures);
  for (const std::string& line : cut_failures) fprintf(stderr, "zrn-host: %s\n", line.c_str());
  int status = report_recording(&r, watches, stalled, trimmed);
  if (source_status && (status == 0 || status > 128)) status = source_status;
  release_recording(&r, false);
  status = join_recording(&r, status);
  default_stop_signals();
  return status;
}
