// `zrn-host record`'s command line: one table of its options drives the
// parse, the check for a missing value and the usage text. An option's value
// is "=VALUE" or else the next argument, whatever it holds: `--out --json`
// names the file "--json" and does not ask for JSON.
#pragma once

#include <string>

#include "tools/zrn-host/record/record_options.h"

// Main thread. Parses `argv` into `out`. On bad input prints one line on
// standard error and returns false. Numbers are decimal, written whole.
// Checks ranges only; whether a sine's frequency fits the rate, and whether a
// length holds a frame, is checked once the rate is final (a file source may
// set it).
bool parse_record_options(int argc, char** argv, RecordOptions* out);

// Main thread, before the parse: whether `argv`, read as the parse reads it,
// holds --json as an option of its own. Prints nothing.
bool record_asks_json(int argc, char** argv);

// record's usage, from "zrn-host record" to the line break after its last
// option, its lines broken as the table says.
std::string record_usage(void);
