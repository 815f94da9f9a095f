// The part files of a recording: each driver's first part opened before the
// mix, the next one opened between two passes once the open part holds its
// share, so that no frame falls between the files.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/zrn-host/record/recording.h"

// Control side. Loads the module and opens the filter on every driver, each
// on its first part. False with `why` set when any step fails; what it did
// open stays in `r` for release_recording.
bool open_recording(Recording* r, const std::string& module_path, std::string* why);

// Control side (the main thread before the mix, the mixer thread between
// passes). Points the filter at the driver's next part file, already checked
// with every other name, takes the name for this run (created exclusively
// unless --force was given for what held it) and opens it on the driver.
// False with `why` set, naming the file, when the name is no longer this
// run's or the filter refuses; a file the claim made is removed again.
bool open_part(Recording* r, uint32_t driver, uint64_t first_frame, std::string* why);

// Mixer thread, before each pass (a ZrnBetweenPassesFn over a Recording):
// once the open part holds its share, closes it and opens the next part on
// the same driver. Says ZRN_PASS_REOPENED, so that the gate counts the new
// file from nothing; ZRN_PASS_END with `next_part_failure` set when the next
// part cannot open, and without it once an open-ended take's stream has
// given its last frame to this driver.
int next_part_between_passes(void* recording, uint32_t driver, uint64_t samples,
                             CaptureDriver** filter);

// Mixer thread: the gate's view of the open part's file (a ZrnFileBytesFn
// over a Recording), from the file held since the filter opened it, never
// by its name: its sample bytes, 0 while it holds no more than the header,
// once it has no name left, or when nothing is held.
uint64_t open_part_bytes(void* recording, uint32_t driver);
