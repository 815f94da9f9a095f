// `zrn-host record`'s command line: one table of its options
// (k_record_syntax, cli/commands.h) drives the parse, read as every
// command's is (cli/arguments.h), and the usage text.
#pragma once

#include <string>

#include "tools/zrn-host/record/record_options.h"

// Main thread. Parses `argv` into `out`, --json and --quiet included. On
// bad input prints one line on standard error and returns false. Numbers
// are decimal, written whole. Checks ranges only; whether a sine's frequency
// fits the rate, and whether a length holds a frame, is checked once the
// rate is final (a file source may set it).
bool parse_record_options(int argc, char** argv, RecordOptions* out);

// record's usage, from "zrn-host record" to the line break after its last
// option, its lines broken as the table says.
std::string record_usage(void);
