// The steps of one recording, with one release at their end.
#include "tools/zrn-host/record/run.h"

#include <ctype.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "tools/zrn-host/filter_facts.h"
#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/record/gate_bytes.h"
#include "tools/zrn-host/record/outputs.h"
#include "tools/zrn-host/record/parts.h"
#include "tools/zrn-host/record/plan.h"
#include "tools/zrn-host/record/printed.h"
#include "tools/zrn-host/record/source_setup.h"
#include "tools/zrn-host/record/start_time_name.h"
#include "tools/zrn-host/wav/wav_join.h"

#define LOOK_EVERY_MS 50u

// The stop signal that came, 0 for none. The system may run the handler on
// any thread, the mixer's too, so a plain sig_atomic_t would be a data race
// with the main thread's reads; a lock-free atomic is safe in a handler.
static std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop handler needs a lock-free int");

// When the first stop signal's handler ran (monotonic_ms), k_unstamped until
// that handler has set it.
static const int64_t k_unstamped = INT64_MIN;
static std::atomic<int64_t> g_first_stop_ms{k_unstamped};
static_assert(std::atomic<int64_t>::is_always_lock_free,
              "the stop handler needs a lock-free int64");

// The same signal again within this long of the first is the same stop, not
// a second one. One stop is often sent twice at once: to the process and to
// its process group (as `timeout` and supervisors do), or by the terminal and
// by a wrapper that passes its own on; the two then come microseconds apart,
// a loaded machine's scheduling delay later at worst. A person cannot press
// Ctrl-C twice this fast (a finger taps at most about 7 times a second), and
// a press taken for the first one only lets the close run, as it asked; the
// next press counts. A different signal is somebody's other decision and
// counts at once.
#define SAME_STOP_MS 200

// The line a second stop signal writes before it ends the process; set
// before the handler is caught, read only by the handler.
static char g_second_stop_line[1024];
static size_t g_second_stop_line_bytes;

// Signal handlers: whether `signal_number`, now, is the first stop sent
// again at once, the one `first` names. Unstamped: the first one's handler
// is running this moment (its stamp may also come a little after `now`).
static bool twin_of_first_stop(int signal_number, int first, int64_t now) {
  int64_t first_ms = g_first_stop_ms;
  return signal_number == first && (first_ms == k_unstamped || now - first_ms < SAME_STOP_MS);
}

// Signal handler. The first stop signal asks the main loop to end the mix,
// and the drivers' close, which completes the files, runs out. A second one
// (not the first sent again at once) ends the process at once, as the signal
// would have: the files are left as a kill leaves them.
static void on_stop_signal(int signal_number) {
  int64_t now = monotonic_ms();
  // Two signals that come together may run their handlers at once on two
  // threads: one exchange decides which came first, so neither is missed.
  int first = 0;
  if (g_stop_signal.compare_exchange_strong(first, signal_number))
    g_first_stop_ms = now;
  else if (!twin_of_first_stop(signal_number, first, now))
    end_now_by_signal(signal_number, g_second_stop_line, g_second_stop_line_bytes);
  // Where the system puts the default back as it runs a handler, the second
  // one still comes here.
  catch_stop_signals(on_stop_signal);
}

int record_stop_signal(void) { return g_stop_signal; }

// Signal handler, once the files are closed (the first stop's stamp is set
// by then): the first stop sent again at once is still that stop, and
// passes; any other ends the program as the system's default would.
static void on_late_stop_signal(int signal_number) {
  if (!twin_of_first_stop(signal_number, g_stop_signal, monotonic_ms()))
    end_now_by_signal(signal_number, nullptr, 0);
  catch_stop_signals(on_late_stop_signal);
}

void record_late_stops_end_program(void) {
  if (g_stop_signal)
    catch_stop_signals(on_late_stop_signal);
  else
    default_stop_signals();
}

// What the single release at the end of the run undoes.
struct RunEnd {
  bool render_clock;    // started and not yet stopped
  bool remove_created;  // the run did not mix: the files it created go
};

// Stops the render clock once, if the run started it.
static void stop_render_clock(RunEnd* end) {
  if (end->render_clock) zrn_render_clock_stop();
  end->render_clock = false;
}

// Sets the run's reason to the text `format` makes. Always false.
static bool refuse(RecordRun* run, const char* format, ...) __attribute__((format(printf, 2, 3)));
static bool refuse(RecordRun* run, const char* format, ...) {
  va_list args;
  va_start(args, format);
  run->refused = vprinted(format, args);
  va_end(args);
  return false;
}

static void say(const RecordHooks* h, const std::string& line) {
  if (h->note) h->note(h->context, line);
}

// --play: the sound server is reached before anything else, so that a
// machine with none to play on is told so and nothing is made.
static bool check_device(RecordRun* run, const RecordOptions* o) {
  if (!o->play) return true;
  ZrnPlayState probe;
  if (zrn_play_probe(&probe)) return true;
  return refuse(run, "--play: %s; nothing was recorded", probe.failure);
}

// The source the tap wraps: the file source opened, or the built-in signal.
static bool set_up_source(RecordRun* run, RecordOptions* o, const RecordHooks* h) {
  if (o->source == SOURCE_FILE) {
    std::string note;
    run->r.sound_file =
        open_file_source(o, h->copy_progress, h->copy_context, &run->refused, &note);
    if (!run->r.sound_file) return false;
    if (!note.empty()) say(h, note);
    run->tap.inner = sound_file_source;
    run->tap.inner_context = run->r.sound_file;
    return true;
  }
  if (o->source == SOURCE_SINE && o->sine_hz >= o->rate / 2.0)
    return refuse(run, "sine of %g Hz is not below half the rate (%g Hz)", o->sine_hz,
                  o->rate / 2.0);
  run->signal = builtin_signal(o);
  run->tap.inner = zrn_signal_source;
  run->tap.inner_context = &run->signal;
  // Every driver mixes the same frames: made once a pass for all of them.
  if (o->drivers > 1) {
    run->shared.inner = zrn_signal_source;
    run->shared.inner_context = &run->signal;
    run->tap.inner = shared_block_source;
    run->tap.inner_context = &run->shared;
  }
  return true;
}

// A figure as the command line gave it, so that a message names what was
// typed (0.00001, not 1e-05); one the run worked out itself as a number.
static std::string as_given(const std::string& text, double value) {
  return text.empty() ? printed("%g", value) : text;
}

// --use-strftime: --out becomes its pattern expanded at this moment, the
// take's start as far as the names go (its files open next); the name is
// then checked as any --out is.
static bool name_by_start_time(RecordRun* run, RecordOptions* o) {
  if (!o->use_strftime) return true;
  std::string name, why;
  if (!expand_start_time(o->out, utc_now_ms(), &name, &why))
    return refuse(run, "--out '%s': %s", o->out.c_str(), why.c_str());
  std::filesystem::path p(name);
  if (name.empty())
    return refuse(run, "--out '%s': with --use-strftime it gives an empty name", o->out.c_str());
  if (!p.has_filename() || p.filename() == "." || p.filename() == "..")
    return refuse(run,
                  "--out '%s': with --use-strftime it gives '%s', which names a folder, not a file",
                  o->out.c_str(), name.c_str());
  o->out = name;
  return true;
}

// The plan, and every output name checked, before anything opens.
static bool plan_outputs(RecordRun* run, const RecordOptions* o, const std::string& module_path,
                         const char* program_path) {
  Recording* r = &run->r;
  // --seconds 0 of a built-in signal or of a stream: no length is known.
  bool open_ended = o->until_stopped && o->seconds == 0;
  uint64_t frames = open_ended ? 0 : (uint64_t)llround(o->seconds * o->rate);
  // A length that rounds to no frame at the final rate is refused, not
  // stretched to one.
  if (frames == 0 && !open_ended)
    return refuse(run, "--seconds %s: is less than one frame at %d Hz",
                  as_given(o->seconds_text, o->seconds).c_str(), o->rate);
  if (o->split_seconds > 0 && llround(o->split_seconds * o->rate) == 0)
    return refuse(run, "--split %s: is less than one frame at %d Hz",
                  as_given(o->split_text, o->split_seconds).c_str(), o->rate);
  r->plan = plan_recording(o, frames);
  // The filter writes WAV: a name of another format holds that format only
  // once the parts are joined into it. Any other name is the user's choice.
  JoinFormat named = join_format_of_name(o->out);
  if (named != JOIN_AUTO && named != JOIN_WAV && !(o->join && r->plan.parts > 1)) {
    std::string kind = join_format_name(named);
    for (char& c : kind) c = (char)toupper((unsigned char)c);
    return refuse(run,
                  "output '%s' names %s, but the filter records WAV: name it .wav, or record "
                  "it in parts (a --split shorter than the take) with --join to have them "
                  "joined into %s",
                  o->out.c_str(), kind.c_str(), kind.c_str());
  }
  if (r->plan.parts > RECORD_MAX_PARTS)
    return refuse(run, "--split %s would make %u files per driver; at most %u",
                  as_given(o->split_text, o->split_seconds).c_str(), r->plan.parts,
                  RECORD_MAX_PARTS);
  for (uint32_t i = 0; i < o->drivers; i++)
    for (uint32_t p = 0; p < r->plan.parts; p++)
      r->names.push_back(output_name(o->out, i, o->drivers, p, r->plan.parts));
  std::vector<GuardedFile> guarded{
      {program_file(program_path), "this program"},
      {module_path, "the filter module"},
      {library_file_of((const void*)&zrn_host_error), "the host library"}};
  if (o->source == SOURCE_FILE) guarded.push_back({o->source_path, "the source file"});
  if (!check_outputs(o, r->names, guarded, &r->seen, &run->refused)) return false;
  // The names the parts are joined into are checked as every output is:
  // a run that could not join at its end does not start.
  if (o->join && r->plan.parts > 1) {
    std::vector<std::string> joined;
    for (uint32_t i = 0; i < o->drivers; i++) joined.push_back(joined_output_name(o, i));
    std::string why;
    if (!check_outputs(o, joined, guarded, &run->joined_seen, &why))
      return refuse(run, "--join: %s", why.c_str());
    std::error_code ec;
    for (const std::string& name : joined)
      if (std::filesystem::is_directory(name, ec))
        return refuse(run, "--join: output '%s' is a folder; refused even with --force",
                      name.c_str());
  }
  return true;
}

// The mixer's configuration for the run.
static ZrnMixConfig mix_config(RecordRun* run, bool render_clock) {
  const RecordOptions* o = run->r.o;
  ZrnMixConfig config{};
  config.source = source_tap;
  config.source_context = &run->tap;
  config.speed = o->speed;
  config.frames = run->r.plan.mix_frames;
  config.between_passes = next_part_between_passes;
  config.hook_context = &run->r;
  // At --speed max the gate holds each pass until the file has room for it,
  // so that nothing is dropped; paced runs have none and say what overflows.
  config.gate.file_bytes = open_part_bytes;
  config.gate.bytes = o->speed_max ? GATE_BYTES : 0u;
  config.gate.render_clock = render_clock ? 1 : 0;
  // --play: each driver a stream of its own, which paces the mix.
  config.play.on = o->play ? 1 : 0;
  config.play.name = "zrn-host";
  // Tests only: a long queue, so that a loaded machine's stalls are never
  // heard as gaps in what the monitor is compared against.
  const char* queue = getenv("ZRN_HOST_TEST_PLAY_QUEUE_MS");
  if (queue && *queue)
    config.play.queue_ms = (uint32_t)std::min(strtoul(queue, nullptr, 10), 10000ul);
  // One mixer thread. The host can mix drivers side by side (threads), but
  // at --speed max the render is bound by the writers, which take turns at
  // the filter's flush lock: more mixer threads only keep the cores from the
  // writer that holds it (8 drivers pinned to 5 cores: 0.31 s with one
  // thread, 0.35 s with two, 0.43 s with five). A sound file is read on one
  // thread in any case, block by block for every driver at once.
  config.threads = 1u;
  return config;
}

// Main thread, during the mix: what the streams are doing, into the look.
static void look_at_play(const Recording* r, ZrnMixer* mixer, ProgressLook* look) {
  for (uint32_t i = 0; i < r->count; i++) {
    ZrnPlayState s;
    if (!zrn_mixer_play_state(mixer, i, &s)) return;
    look->play = s.failed ? 2 : 1;
    look->play_latency_ms = std::max(look->play_latency_ms, s.latency_us / 1000.0);
    if (s.underruns < 0 || look->play_underruns < 0)
      look->play_underruns = -1;
    else
      look->play_underruns += s.underruns;
  }
}

bool play_failed(const RecordRun* run) { return run->r.o->play && run->play[0].failed; }

// Main thread, during the mix: what the progress line shows of it now.
static ProgressLook look_at(const Recording* r, ZrnMixer* mixer, uint64_t lost) {
  const RecordOptions* o = r->o;
  ProgressLook look;
  // The last pass may run past the take's length, or past the end of a
  // stream an open-ended take records; that tail is cut at the trim and is
  // no part of the take.
  uint64_t frames = std::min(zrn_mixer_samples(mixer, 0) / o->channels, r->plan.frames);
  uint64_t delivered = 0;
  bool early = false;
  if (r->sound_file && sound_file_ended(r->sound_file, &delivered, &early))
    frames = std::min(frames, delivered);
  look.seconds = (double)frames / o->rate;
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
  look_at_play(r, mixer, &look);
  return look;
}

// Watches the files and hands up a look at each wake until the mixer is
// done or a stop signal ends it.
static void watch_mix(RecordRun* run, ZrnMixer* mixer, const RecordHooks* h) {
  const Recording* r = &run->r;
  if (h->mix_began) h->mix_began(h->context, r);
  bool stopping = false, play_said = false;
  uint64_t lost = 0;
  std::chrono::steady_clock::time_point any_grew = std::chrono::steady_clock::now();
  while (!zrn_mixer_done(mixer)) {
    if (g_stop_signal && !stopping) {
      stopping = true;
      zrn_mixer_stop(mixer);
    }
    // Wakes at the mix's end at once: a render of a few tens of
    // milliseconds does not wait out a whole look.
    zrn_mixer_wait(mixer, h->look_every_ms ? h->look_every_ms : LOOK_EVERY_MS);
    lost = 0;
    for (uint32_t i = 0; i < r->count; i++) {
      watch_driver(r, mixer, i, &run->watches[i], &any_grew);
      for (const LiveWatch& live : run->watches[i].parts) lost += live.lost_frames;
    }
    ProgressLook look = look_at(r, mixer, lost);
    if (look.play == 2 && !play_said) {
      play_said = true;
      ZrnPlayState s;
      zrn_mixer_play_state(mixer, 0, &s);
      if (h->play_stopped) h->play_stopped(h->context, &s, (double)s.failed_at_frame / r->o->rate);
    }
    if (h->mix_look) h->mix_look(h->context, &look);
  }
  // The last look may have come before the last pass; the mixer is done, so
  // its counts are final. Playback may have stopped only as what was
  // queued played out, after the last look.
  ProgressLook look = look_at(r, mixer, lost);
  if (look.play == 2 && !play_said) {
    ZrnPlayState s;
    zrn_mixer_play_state(mixer, 0, &s);
    if (h->play_stopped) h->play_stopped(h->context, &s, (double)s.failed_at_frame / r->o->rate);
  }
  if (h->mix_ended) h->mix_ended(h->context, &look, g_stop_signal != 0);
}

// The opens, the mix, the closes and the trim. False with `run->refused` set
// when the mix did not start; what it opened is left to the release.
static bool open_and_mix(RecordRun* run, const std::string& module_path, const RecordHooks* h,
                         RunEnd* end) {
  Recording* r = &run->r;
  const RecordOptions* o = r->o;
  // From here on a stop signal no longer kills: it ends the mix, and every
  // file the opens create is still closed.
  catch_stop_signals(on_stop_signal);
  // Every thread started from here to the mixer's start (the render clock's,
  // the writers, the playing streams', the mixer, and those the mixer starts
  // for later parts) holds the stop signals, so that each comes to this
  // thread, which watches for it: a signal taken by a writer that then ends
  // may otherwise never reach the handler (so under ThreadSanitizer, which
  // hands a signal over only at the thread's next call into it).
  hold_stop_signals(true);
  // At --speed max the writers' waits run on the mix's clock, so the render
  // waits on work, not on their 300 ms; started before the opens, which
  // start the writers. Byte for byte the files are those of a paced run.
  end->render_clock = o->speed_max && zrn_render_clock_start();
  // Tests only: writers that flush only at the close, so that an overflow
  // does not depend on how fast a loaded machine mixes.
  if (test_fault_at("ZRN_HOST_TEST_HOLD_WRITERS", 1)) zrn_test_hold_timed_waits(1);
  end->remove_created = true;
  if (!open_recording(r, module_path, &run->refused)) {
    hold_stop_signals(false);
    return false;
  }
  live_peak_start(&run->tap.live_peak, o->rate);
  ZrnMixConfig config = mix_config(run, end->render_clock);
  if (h->opened) h->opened(h->context, r);
  ZrnDriver* drivers[RECORD_MAX_DRIVERS];
  CaptureDriver* filters[RECORD_MAX_DRIVERS];
  for (uint32_t i = 0; i < r->count; i++) {
    drivers[i] = r->drivers[i].driver;
    filters[i] = r->drivers[i].filter;
  }
  if (test_fault_at("ZRN_HOST_TEST_FAIL_THREAD_START", 1)) zrn_mixer_fail_starts(1);
  // The first parts start with the mix itself, one time for every driver;
  // the mixer thread that starts next reads them.
  int64_t mix_start = utc_now_ms();
  for (uint32_t i = 0; i < r->count; i++) r->drivers[i].parts.front().start_utc_ms = mix_start;
  ZrnMixer* mixer = zrn_mixer_start(&r->filter, drivers, filters, r->count, &config);
  hold_stop_signals(false);
  if (!mixer && o->play)
    return refuse(run,
                  "--play: %s; nothing was recorded and the files this run created were removed",
                  zrn_host_error());
  if (!mixer)
    return refuse(run,
                  "the host's mixer thread could not start (the system gave no thread); nothing "
                  "was recorded and the files this run created were removed");
  end->remove_created = false;
  watch_mix(run, mixer, h);
  for (uint32_t i = 0; i < r->count; i++) {
    if (!r->drivers[i].parts.empty())
      r->drivers[i].parts.back().end_frame = zrn_mixer_samples(mixer, i) / o->channels;
    run->stalled[i] = zrn_mixer_stalled(mixer, i) != 0;
    zrn_mixer_play_state(mixer, i, &run->play[i]);
  }
  zrn_mixer_join(mixer);
  // The closes below stop each writer by its event; the clock is done.
  stop_render_clock(end);
  // An open-ended take of a stream holds the stream's frames, not the
  // passes past its end: the trim cuts those as it cuts a length's tail.
  uint64_t delivered = 0;
  bool early = false;
  if (r->plan.open_ended && r->sound_file && sound_file_ended(r->sound_file, &delivered, &early) &&
      delivered < r->plan.frames)
    r->plan.frames = delivered;
  std::string short_note;
  run->source_short = source_fell_short(r->sound_file, o, &short_note);
  if (!short_note.empty()) say(h, short_note);
  // Closes every driver: the files are complete. The part lists stay.
  close_drivers(r);
  locate_parts(r);
  trim_to_length(r, &run->cut_failures);
  return true;
}

bool run_recording(RecordRun* run, RecordOptions* o, const std::string& module_path,
                   const char* program_path, const RecordHooks* hooks) {
  static const RecordHooks none{};
  const RecordHooks* h = hooks ? hooks : &none;
  run->r.o = o;
  run->r.tap = &run->tap;
  g_stop_signal = 0;  // none has come to this run yet
  g_first_stop_ms = k_unstamped;
  RunEnd end{};
  size_t line = h->second_stop_line ? strlen(h->second_stop_line) : 0;
  g_second_stop_line_bytes = line < sizeof g_second_stop_line ? line : sizeof g_second_stop_line;
  if (line) memcpy(g_second_stop_line, h->second_stop_line, g_second_stop_line_bytes);
  bool mixed = check_device(run, o) && set_up_source(run, o, h) && name_by_start_time(run, o) &&
               plan_outputs(run, o, module_path, program_path) &&
               open_and_mix(run, module_path, h, &end);
  // The one release, whatever step ended the run.
  stop_render_clock(&end);
  release_recording(&run->r, end.remove_created);
  return mixed;
}
