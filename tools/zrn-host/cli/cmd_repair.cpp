// `zrn-host repair FILE`.
#include <stdio.h>

#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"
#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/file_report_json.h"
#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/wav/wav_check.h"

// Mends a capture whose RIFF size disagrees with its length, as a crash, a
// kill or a copy cut short leaves it: sets both sizes from the whole frames
// present (fewer or more than the header counted), cuts off a trailing
// partial frame, and prints what changed. The file is opened once, under the
// lock a recording holds, exclusive, for the whole of it. Refuses with 1,
// changing nothing, every other file: one being recorded, one whose header
// agrees, one whose uncounted bytes end in a tag or another program's chunk,
// another program's WAV (extra chunks, a pad byte, another format), and what
// is no WAV. 2 when the file cannot be read or a step of the change fails
// (the file then as it was, or mended but not confirmed on the disk).
int cmd_repair(int argc, char** argv) {
  const char* path = command_file(argc, argv, "repair");
  if (!path) return EXIT_BAD_INPUT;
  WavRepair r = wav_repair(path);
  if (!r.file.check.readable && !r.file.in_use)
    return tool_fail("cannot read '%s': %s", path, r.file.open_failure.c_str());
  if (!r.plan.mend) {
    tool_fail("refused: '%s': %s; nothing changed", path, r.plan.refusal.c_str());
    return EXIT_DISAGREES;
  }
  if (!r.mended) return tool_fail("cannot repair '%s': %s", path, r.failure.c_str());
  const WavRepairPlan& p = r.plan;
  if (report_is_json()) {
    repair_json(path, p);
    return 0;
  }
  printf("file: %s\n", report_text(path).c_str());
  printf("riff_size: %u -> %u\n", p.before.riff_size, p.riff_size);
  printf("data_size: %u -> %u\n", p.before.data_size, p.data_size);
  printf("cut_bytes: %llu\n", (unsigned long long)p.cut_bytes);
  printf("frames: %llu\n", (unsigned long long)p.frames);
  return 0;
}
