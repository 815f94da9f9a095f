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
    start["seconds"] = (double)p.frames / o->rate;
    start["frames"] = p.frames;
    start["parts"] = p.parts;
    start["part_frames"] = p.parts > 1 ? p.part_frames : p.frames;
    start["sample_rate"] = o->rate;
    start["bits"] = o->bits;
    start["channels"] = o->channels;
    start["source"] = o->source_text;
    start["speed"] = speed_text(o);
    say_json_line(start);
    return;
  }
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
static int report_recording(const RecordRun* run) {
  const Recording* r = &run->r;
  const RecordOptions* o = r->o;
  uint32_t files = 0;
  for (uint32_t i = 0; i < o->drivers; i++) files += (uint32_t)r->drivers[i].parts.size();
  print_recording_head(o->drivers, record_stop_signal() != 0, files, r->plan.frames);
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
                        part.now_at.empty() ? std::string() : part.name};
      for (const std::string& line : lines) say_line("loss", line);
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
  int stop_signal = record_stop_signal();
  return stop_signal ? 128 + stop_signal : 0;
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
    if (!run_join(q, o->quiet, &joined, &stop_signal)) {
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

static void show_opened(void*, const Recording* r) {
  if (!r->o->quiet) print_start_line(r);
}

static void show_mix_began(void* context, const Recording* r) {
  ShownMix* s = (ShownMix*)context;
  int columns = s->terminal ? terminal_columns(stderr) : 80;
  progress_begin(&s->progress, s->style, columns, (double)r->plan.frames / r->o->rate);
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
  RecordRun run;
  if (!run_recording(&run, &o, module_path_for(o.module, program_path), program_path, &hooks))
    return tool_fail("%s", run.refused.c_str());
  for (const std::string& line : run.cut_failures) say_line("loss", line);
  int status = report_recording(&run);
  if (run.source_short && (status == 0 || status > 128)) status = EXIT_SOURCE_SHORT;
  status = join_recording(&run, status);
  default_stop_signals();
  return status;
}
