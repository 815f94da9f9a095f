// The JSON forms of `zrn-host inspect` and `zrn-host repair`'s reports, read
// from the same records their key: value lines are printed from, into the
// report's object (report_format.h).
#pragma once

#include <stdint.h>

#include "tools/zrn-host/wav_check.h"

// Main thread. What inspect prints, under the same keys: the file, its kind
// and summary, the header's fields when it has them, "chunks" as a list of
// {id, size, offset}, "problems" as a list, "repairable" and "header".
void inspect_json(const char* path, const WavFile& w, bool repairable);

// Main thread. What repair prints: the file, "riff_size" and "data_size" as
// {before, after}, the bytes cut and the frames kept.
void repair_json(const char* path, const WavHeader& before, uint32_t data_size, uint64_t cut_bytes,
                 uint64_t frames);
