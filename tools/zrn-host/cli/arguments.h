// zrn-host's command line, read one way for every command: each command
// gives a table of its options, and one walk reads them. An option is an
// argument that starts with "--" and goes on ("--" alone ends the options),
// or "-h"; its value is "=VALUE" or else the next argument, whatever it
// holds: `--out --json` names the file "--json" and does not ask for JSON.
// After "--" every argument is an operand. An option is named whole, never
// by a prefix.
#pragma once

#include <stddef.h>

// One option of a command: a flag, or an option that takes a value.
struct CliOption {
  const char* name;   // "--rate"
  const char* value;  // its value's name in the usage ("HZ"); null: a flag
  // Main thread. Takes the option into the command's record `into`: `value`
  // null for a flag, else its text (maybe empty); `arg` the argument as
  // written ("--rate=8000", or "--rate" with the value after it). False,
  // with the line said, when the value is refused.
  bool (*apply)(void* into, const char* value, const char* arg);
  bool line_ends;  // the usage breaks its line after it
};

// How a command's arguments read.
struct CliSyntax {
  const char* command;       // as the lines name it: "record", "--version"
  const CliOption* options;  // the command's own options; null with none
  size_t option_count;
  // Main thread. An argument that is no option, and every one after "--":
  // taken into `into`, or false with the line said.
  bool (*operand)(void* into, const char* arg);
  // Main thread. The command's own line for an unknown option or a missing
  // value, given the argument as written; always false. Null: the usual
  // lines, "unknown option '--x' for COMMAND" and "--out needs a value".
  bool (*refuse)(const char* arg);
};

// A command's table of options as a CliSyntax holds it: the table and its
// count.
#define CLI_OPTIONS(table) table, sizeof(table) / sizeof((table)[0])

// The flags every command takes, which the walk reads itself (without a
// value; "--json=1" is an unknown option).
struct CliFlags {
  bool help = false;   // --help or -h
  bool json = false;   // --json: the report as one JSON object
  bool quiet = false;  // --quiet: no progress on standard error
};

// Main thread. Reads `argv` as `syntax` says, in order, into `into` and
// `*flags` (which may be null). False, with one line said, at the first
// argument refused: an unknown option (a flag given "=VALUE" included), an
// option without its value, a value or operand the command refuses. No
// arguments: true.
bool cli_parse(const CliSyntax* syntax, int argc, char** argv, void* into, CliFlags* flags);

// Main thread, before the command: the flags `argv` holds, read as
// cli_parse reads it, whatever else in it is wrong (an unknown option takes
// no value). A null `syntax` has no options of its own. Prints nothing.
CliFlags cli_flags(const CliSyntax* syntax, int argc, char** argv);
