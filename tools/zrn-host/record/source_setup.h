// What a recording mixes, set up from its options: a built-in signal, or a
// sound file that may set the recording's rate, channels and length.
#pragma once

#include <string>

#include "host/zrn32.h"
#include "tools/zrn-host/record/record_options.h"
#include "tools/zrn-host/source/sound_file.h"

// The built-in signal for the options (sine, sweep, noise or silence) at the
// mix's rate, with the gain applied.
ZrnSignal builtin_signal(const RecordOptions* o);

// Control side. Opens the file source ("-": standard input) and makes the
// options' rate and channels the file's where they were not given; where they
// were, the file is resampled and remixed to them. Without --seconds the
// length is the file's exact frame count at the mix's rate (standard input
// is read to its end first); with it, standard input is read as it comes.
// Until stopped (--seconds 0) a file has its own length, and standard input
// is read as it comes, its length left unknown (`o->seconds` stays 0).
// Null with `why` set when the file cannot be read or recorded. A file
// holding fewer frames than its header counts is recorded as far as it
// goes: `note` then says so, to be said once. Standard input's copy tells
// `progress` (null: nothing) how far it is, to be said as it goes.
SoundFile* open_file_source(RecordOptions* o, StdinCopyProgressFn progress, void* progress_context,
                            std::string* why, std::string* note);

// After the mix: true when the file source fell short; `note` is then the
// line to say, or "" when the open already said it. False for no file.
bool source_fell_short(const SoundFile* f, const RecordOptions* o, std::string* note);
