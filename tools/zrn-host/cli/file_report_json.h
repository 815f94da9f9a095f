// The JSON forms of `zrn-host inspect` and `zrn-host repair`'s reports, read
// from the same records their key: value lines are printed from, into the
// report's object (report_format.h).
#pragma once

#include <stdint.h>

#include "tools/zrn-host/wav/wav_check.h"

// Main thread. What inspect prints, under the same keys: the file, its kind
// and summary, whether it is being recorded (then nothing more of it), the
// header's fields when it has them, "chunks" as a list of {id, size, offset},
// "problems" as a list, "repairable" (with "repair_refusal" when not) and
// "header".
void inspect_json(const char* path, const WavFile& w, const WavRepairPlan& plan);

// Main thread. What repair prints: the file and what repair did or would do
// ("repair": "mended", "would mend" or "nothing to do"); for a mend
// "riff_size", "data_size" and "file_bytes" as {before, after}, the bytes
// cut and the frames kept; for nothing to do the file's "summary".
void repair_json(const char* path, const char* outcome, const WavFile& w,
                 const WavRepairPlan& plan);
