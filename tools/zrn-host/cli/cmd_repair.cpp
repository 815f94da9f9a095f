// `zrn-host repair FILE [--dry-run]`.
#include <stdio.h>

#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"
#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/file_report_json.h"
#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/wav/wav_check.h"

static bool set_dry_run(void* into, const char*, const char*) {
  ((FileArgs*)into)->dry_run = true;
  return true;
}

static const CliOption k_repair_options[] = {{"--dry-run", nullptr, set_dry_run, false}};
const CliSyntax k_repair_syntax = {"repair", CLI_OPTIONS(k_repair_options), take_file, nullptr};

// What repair did or would do, as its "repair:" line: mended (or would
// be), or nothing to do for a file whose header agrees.
static void print_repair(const char* path, const char* outcome, const WavFile& w,
                         const WavRepairPlan& p) {
  if (report_is_json()) {
    repair_json(path, outcome, w, p);
    return;
  }
  printf("file: %s\n", report_text(path).c_str());
  printf("repair: %s\n", outcome);
  if (!p.mend) {
    printf("summary: %s\n", report_text(w.summary).c_str());
    return;
  }
  printf("riff_size: %u -> %u\n", p.before.riff_size, p.riff_size);
  printf("data_size: %u -> %u\n", p.before.data_size, p.data_size);
  printf("file_bytes: %llu -> %llu\n", (unsigned long long)w.check.file_bytes,
         (unsigned long long)p.file_bytes);
  printf("cut_bytes: %llu\n", (unsigned long long)p.cut_bytes);
  printf("frames: %llu\n", (unsigned long long)p.frames);
}

// Mends a capture whose RIFF size disagrees with its length, as a crash, a
// kill or a copy cut short leaves it: sets both sizes from the whole frames
// present (fewer or more than the header counted), cuts off a trailing
// partial frame, and prints what changed. The file is opened once, under the
// lock a recording holds, exclusive, for the whole of it. With --dry-run it
// only reads (under that lock, shared) and prints what it would change. A
// file whose header agrees (a capture or another valid WAV) needs nothing:
// "repair: nothing to do", 0. Refuses with 1, changing nothing, every other
// file: one being recorded, one whose uncounted bytes end in a tag or
// another program's chunk, another program's WAV that is not valid, an RF64
// or Wave64 file (not checked), and what is no WAV. 2 when the file cannot
// be read or a step of the change fails (the file then as it was, or mended
// but not confirmed on the disk).
int cmd_repair(int argc, char** argv, const char*) {
  FileArgs a;
  const char* path = read_file_command(&k_repair_syntax, argc, argv, &a);
  if (!path) return EXIT_BAD_INPUT;
  WavRepair r{};
  if (a.dry_run) {
    r.file = wav_inspect_locked(path);
    r.plan = wav_repair_plan(r.file);
  } else {
    r = wav_repair(path);
  }
  if (!r.file.check.readable && !r.file.in_use)
    return tool_fail("cannot read '%s': %s", path, r.file.open_failure.c_str());
  if (r.plan.nothing_to_do) {
    print_repair(path, "nothing to do", r.file, r.plan);
    return 0;
  }
  if (!r.plan.mend) {
    tool_fail("refused: '%s': %s; nothing changed", path, r.plan.refusal.c_str());
    return EXIT_DISAGREES;
  }
  if (a.dry_run) {
    print_repair(path, "would mend", r.file, r.plan);
    return 0;
  }
  if (!r.mended) return tool_fail("cannot repair '%s': %s", path, r.failure.c_str());
  print_repair(path, "mended", r.file, r.plan);
  return 0;
}
