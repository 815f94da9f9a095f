// `zrn-host record`: parses the options, runs the recording (record/run.h,
// the engine), shows its progress, says what each file holds and what was
// lost, and with --join joins the parts. The engine hands its reasons up;
// this file prints them.
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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
#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/record/losses.h"
#include "tools/zrn-host/record/outputs.h"
#include "tools/zrn-host/record/printed.h"
#include "tools/zrn-host/record/run.h"

static std::string speed_text(const RecordOptions* o) {
  if (o->speed_max) return "max";
  char text[32];
  snprintf(text, sizeof text, "%g", o->speed);
  return text;
}

static void print_start_line(const Recording* r) {
  const RecordOptions* o = r->o;
  const RecordPlan& p = r->plan;
  if (report_is_json()) {
    ReportJson start = ReportJson::object();
    start["event"] = "start";
    start["file"] = o->out;
    start["numbered"] = o->drivers > 1;
    // Until stopped: no length, and the most parts it may make.
    start["until_stopped"] = o->until_stopped;
    if (p.open_ended) {
      start["seconds"] = nullptr;
      start["frames"] = nullptr;
    } else {
      start["seconds"] = (double)p.frames / o->rate;
      start["frames"] = p.frames;
    }
    start["parts"] = p.parts;
    start["part_frames"] = p.parts > 1 || p.open_ended ? p.part_frames : p.frames;
    start["sample_rate"] = o->rate;
    start["bits"] = o->bits;
    start["channels"] = o->channels;
    start["source"] = o->source_text;
    start["speed"] = speed_text(o);
    say_json_line(start);
    return;
  }
  char parts[128] = "", length[96];
  if (p.open_ended && p.parts > 1)
    snprintf(parts, sizeof parts, " in parts of %llu frames (at most %u)",
             (unsigned long long)p.part_frames, p.parts);
  else if (p.open_ended)
    snprintf(parts, sizeof parts, " (at most %llu frames)", (unsigned long long)p.part_frames);
  else if (p.parts > 1)
    snprintf(parts, sizeof parts, " in %u parts of %llu frames", p.parts,
             (unsigned long long)p.part_frames);
  if (p.open_ended)
    snprintf(length, sizeof length, "until stopped");
  else
    snprintf(length, sizeof length, "%.3f s (%llu frames)%s", (double)p.frames / o->rate,
             (unsigned long long)p.frames, o->until_stopped ? " or until stopped" : "");
  fprintf(stderr, "recording: %s%s, %s%s at %d Hz, %u-bit %s, source %s, speed %s\n",
          report_text(o->out).c_str(), o->drivers > 1 ? " (numbered)" : "", length, parts, o->rate,
          o->bits, o->channels == 2 ? "stereo" : "mono", report_text(o->source_text).c_str(),
          speed_text(o).c_str());
}

// A stop signal's name as the report gives it.
static std::string signal_name(int signal_number) {
  if (signal_number == SIGINT) return "SIGINT";
  if (signal_number == SIGTERM) return "SIGTERM";
#ifdef SIGHUP
  if (signal_number == SIGHUP) return "SIGHUP";
#endif
  return "signal " + std::to_string(signal_number);
}

// An open-ended take that mixed the most it may hold: it ended there, not
// at a stop or at its source's end.
static bool reached_its_most(const Recording* r, int stop_signal) {
  if (!r->plan.open_ended || stop_signal || r->drivers[0].parts.empty()) return false;
  return r->drivers[0].parts.back().end_frame >= r->plan.part_frames * r->plan.parts;
}

// The report's `stopped:`: what ended the take when its length did not.
static std::string stopped_text(const RecordRun* run, int stop_signal) {
  const Recording* r = &run->r;
  if (stop_signal) return "by " + signal_name(stop_signal);
  if (reached_its_most(r, stop_signal)) return "at its most";
  for (uint32_t i = 0; i < r->o->drivers; i++)
    if (run->stalled[i]) return "by a stall";
  return "no";
}

// Prints the report, one block per file, and a line on standard error for
// each loss. The exit status.
// `stop_signal`: the one that came during the run, read once.
static int report_recording(const RecordRun* run, int stop_signal) {
  const Recording* r = &run->r;
  const RecordOptions* o = r->o;
  uint32_t files = 0;
  for (uint32_t i = 0; i < o->drivers; i++) files += (uint32_t)r->drivers[i].parts.size();
  // Until stopped, a stop is the end asked for, not an interruption.
  print_recording_head(o->drivers, stop_signal != 0 && !o->until_stopped,
                       stopped_text(run, stop_signal), files,
                       r->plan.open_ended ? 0 : r->plan.frames);
  if (o->play) print_play_report(run->play, o->drivers, o->rate);
  if (reached_its_most(r, stop_signal)) {
    const char* rest = r->sound_file ? "; the rest of the source was not recorded" : "";
    if (r->plan.parts > 1)
      say_line("warning", printed("the take reached its most, %u parts of %llu frames, and "
                                  "ended there%s",
                                  r->plan.parts, (unsigned long long)r->plan.part_frames, rest));
    else
      say_line("warning", printed("the take reached its most, the header's limit of %llu "
                                  "frames, and ended there (give --split to record on in "
                                  "parts)%s",
                                  (unsigned long long)r->plan.part_frames, rest));
  }
  bool all_agree = true, lost = !run->cut_failures.empty();
  std::string speed = speed_text(o);
  for (uint32_t i = 0; i < o->drivers; i++) {
    const DriverRun& d = r->drivers[i];
    for (uint32_t p = 0; p < d.parts.size(); p++) {
      const PartFile& part = d.parts[p];
      PartWatch w = part_watch(r, &run->watches[i], run->stalled[i], i, p);
      std::vector<std::string> lines;
      FileReport report{part_path(part),
                        o->rate,
                        o->channels,
                        w.frames_mixed,
                        {run->tap.clipped[i][0] - part.clipped_before[0],
                         run->tap.clipped[i][1] - part.clipped_before[1]},
                        i + 1,
                        p + 1,
                        part.first_frame,
                        part.start_utc_ms,
                        name_losses(part_path(part), w, speed.c_str(), &lines),
                        part.now_at.empty() ? std::string() : part.name,
                        w.replaced,
                        w.zeroed_frames};
      for (const std::string& line : lines) say_line("loss", line);
      lost |= report.loss != "none";
      all_agree &= print_file_report(report);
    }
  }
  if (!r->next_part_failure.empty()) {
    tool_fail("the mix ended early: %s", r->next_part_failure.c_str());
    lost = true;
  }
  // The report goes out whole now, and says what it says: from here until
  // the program ends a stop signal is let pass (a join catches its own), so
  // that none turns a status the report gives into another.
  ignore_stop_signals();
  int written = report_written();
  if (written) return written;
  if (lost) return EXIT_LOST;
  if (!all_agree) return EXIT_DISAGREES;
  return stop_signal && !o->until_stopped ? 128 + stop_signal : 0;
}

// After a recording in parts whose status is `status`: with --join and 0,
// joins each driver's parts, in order, into joined_output_name (in the
// format its extension names; else a plain WAV while it fits, RF64 past
// that), verified by reading it back, and removes the
// parts only then. A join that fails keeps every part and says so. The
// status: `status` when nothing was to be joined, EXIT_JOIN_FAILED when a
// join failed or a joined part could not be removed, 128 + N when signal N
// stopped a join.
static int join_recording(const RecordRun* run, int status) {
  const Recording* r = &run->r;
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
  say_join_warnings(stale_join_notes(joined_output_name(o, 0)));
  for (uint32_t i = 0; i < o->drivers; i++) {
    JoinRequest q;
    for (const PartFile& p : r->drivers[i].parts) q.parts.push_back(part_path(p));
    q.out = joined_output_name(o, i);
    // The joined file's format is its name's, as join's is; a name of no
    // joined format gets the WAV its parts are.
    q.format = join_format_of_name(q.out);
    if (q.format == JOIN_AUTO) q.format = JOIN_WAV;
    q.start_utc_ms = r->drivers[i].parts.front().start_utc_ms;
    q.force = o->force;
    if (i < run->joined_seen.size()) {
      q.expected_given = true;
      q.expected = run->joined_seen[i];
    }
    q.wav_limit_bytes = join_wav_limit();
    JoinResult joined;
    int stop_signal = 0;
    bool ok = run_join(q, o->quiet, &joined, &stop_signal);
    // Once the join is over, a stop signal ends the program at once (the
    // report cut short): none is taken and then not said.
    default_stop_signals();
    if (!ok) {
      if (joined.status == JOIN_STOPPED) {
        // The report's head said the recording was not interrupted, and it
        // was not; the join was. Said in the error line, and in the JSON.
        tool_fail("join: interrupted before the join was complete; the parts are kept");
        if (report_is_json()) report_json()["interrupted"] = true;
        return 128 + (stop_signal ? stop_signal : SIGINT);
      }
      tool_fail("join: %s; the parts are kept", joined.reason.c_str());
      report_join_space(joined);
      status = EXIT_JOIN_FAILED;
      continue;
    }
    // The parts go first, so that the joined block says how many did: the
    // files' blocks above name them as they were before the join.
    std::vector<bool> removed;
    for (const std::string& part : q.parts) {
      std::error_code ec;
      removed.push_back(std::filesystem::remove(part, ec));
      if (!removed.back()) {
        tool_fail("join: cannot remove part '%s' after the join: %s", part.c_str(),
                  ec ? ec.message().c_str() : "it is gone");
        status = EXIT_JOIN_FAILED;
      }
    }
    print_joined_block(q.out, i + 1, joined, q.parts, removed);
  }
  ignore_stop_signals();  // as for the report's first part
  int written = report_written();
  return written ? written : status;
}

// The progress line's state across the engine's hooks.
struct ShownMix {
  bool terminal;  // standard error is one
  ProgressStyle style;
  Progress progress;
  std::chrono::steady_clock::time_point began;  // the mix's start, which paces the lines
};

static void say_note(void*, const std::string& line) { tool_fail("%s", line.c_str()); }

// Said even with --quiet, before the mix: a later join of the folder's
// parts by a pattern would take in files this take does not write.
static void show_opened(void*, const Recording* r) {
  if (!r->o->quiet) print_start_line(r);
  std::vector<std::string> others = other_part_files(r->o, r->plan.parts, r->names);
  if (others.size() == 1)
    say_join_warnings({"'" + others[0] +
                       "' is named as this take's parts are and is left as it is; it is not "
                       "part of this take"});
  else if (others.size() > 1)
    say_join_warnings({"'" + others[0] + "' and " + std::to_string(others.size() - 1) +
                       (others.size() == 2 ? " more file" : " more files") +
                       " are named as this take's parts are and are left as they are; they are "
                       "not part of this take"});
}

static void show_mix_began(void* context, const Recording* r) {
  ShownMix* s = (ShownMix*)context;
  int columns = s->terminal ? terminal_columns(stderr) : 80;
  // An open-ended take has no whole to show a part of: 0.
  progress_begin(&s->progress, s->style, columns,
                 r->plan.open_ended ? 0.0 : (double)r->plan.frames / r->o->rate);
  s->progress.stop_is_end = r->o->until_stopped;
  s->began = std::chrono::steady_clock::now();
}

static void show_mix_look(void* context, const ProgressLook* look) {
  ShownMix* s = (ShownMix*)context;
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - s->began;
  progress_show(&s->progress, look, wall.count());
}

static void show_mix_ended(void* context, const ProgressLook* look, bool stopped) {
  progress_end(&((ShownMix*)context)->progress, look, stopped);
}

// Said even with --quiet: playback that stops is a failure the user hears.
static void show_play_stopped(void* context, const ZrnPlayState* state, double seconds) {
  ShownMix* s = (ShownMix*)context;
  if (s->style == PROGRESS_STYLE_TERMINAL) progress_clear(&s->progress);
  if (state->failed_after_mix)
    tool_fail("playback: stopped after the last pass (%.3f s of the mix): %s", seconds,
              state->failure);
  else
    tool_fail(
        "playback: stopped at %.3f s of the mix: %s; recording goes on at the wall clock's pace",
        seconds, state->failure);
}

int cmd_record(int argc, char** argv, const char* program_path) {
  RecordOptions o;
  if (!parse_record_options(argc, argv, &o)) return EXIT_BAD_INPUT;
  ShownMix shown{};
  shown.terminal = stream_is_terminal(stderr);
  shown.style = o.quiet          ? PROGRESS_STYLE_QUIET
                : o.json         ? PROGRESS_STYLE_JSON
                : shown.terminal ? PROGRESS_STYLE_TERMINAL
                                 : PROGRESS_STYLE_PLAIN;
  RecordHooks hooks{};
  hooks.context = &shown;
  hooks.look_every_ms = shown.style == PROGRESS_STYLE_TERMINAL ? 100 : 50;
  hooks.note = say_note;
  StdinProgress copy_progress{};
  // A stop signal during standard input's copy ends the program at once (the
  // copy removed): its line is said from the signal handler. On a terminal
  // it first clears the copy's progress line.
  stdin_copy_set_stop_line(
      o.json ? "{\"event\":\"error\",\"message\":\"interrupted while standard input was copied; "
               "nothing was recorded\"}\n"
      : shown.terminal
          ? "\r\033[Kzrn-host: interrupted while standard input was copied; nothing was recorded\n"
          : "zrn-host: interrupted while standard input was copied; nothing was recorded\n");
  hooks.copy_progress = o.quiet ? nullptr : show_stdin_progress;
  hooks.copy_context = &copy_progress;
  hooks.opened = show_opened;
  hooks.mix_began = show_mix_began;
  hooks.mix_look = show_mix_look;
  hooks.mix_ended = show_mix_ended;
  hooks.play_stopped = show_play_stopped;
  // A second stop signal ends the program at once, from the handler.
  hooks.second_stop_line =
      o.json ? "{\"event\":\"error\",\"message\":\"stopped at once by a second stop signal; the "
               "files were not closed: 'zrn-host repair FILE' mends each\"}\n"
      : shown.terminal
          ? "\r\033[Kzrn-host: stopped at once by a second stop signal; the files were "
            "not closed: 'zrn-host repair FILE' mends each\n"
          : "zrn-host: stopped at once by a second stop signal; the files were not "
            "closed: 'zrn-host repair FILE' mends each\n";
  RecordRun run;
  bool mixed =
      run_recording(&run, &o, module_path_for(o.module, program_path), program_path, &hooks);
  // The files are closed: from here until the report goes out a stop signal
  // ends the program at once, as it would any program (the report cut
  // short). Given back before the one reading of the signal, so that none
  // comes between the two unsaid: the report and the status say the same
  // signal, or the signal itself ends the program.
  record_late_stops_end_program();
  int stop_signal = record_stop_signal();
  if (!mixed) return tool_fail("%s", run.refused.c_str());
  for (const std::string& line : run.cut_failures) say_line("loss", line);
  int status = report_recording(&run, stop_signal);
  if (run.source_short && (status == 0 || status > 128)) status = EXIT_SOURCE_SHORT;
  status = join_recording(&run, status);
  // The recording is whole; only what was heard fell short.
  if (play_failed(&run) && (status == 0 || status > 128)) status = EXIT_PLAY_FAILED;
  // The stop signals stay let pass while the JSON report is written and
  // the program ends.
  return status;
}
