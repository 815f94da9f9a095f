// zrn-host's commands, one file each (cli/cmd_*.cpp), how each one's
// arguments read, and what they share to read them. Each returns its exit
// status (cli/exit_status.h).
#pragma once

#include <vector>

#include "tools/zrn-host/cli/arguments.h"

// Main thread, each. `argv` holds the arguments after the command's name;
// the flags every command takes (--json, --quiet) are among them, and read
// again where the command needs them. `program_path` is argv[0].
int cmd_record(int argc, char** argv, const char* program_path);
int cmd_inspect(int argc, char** argv, const char* program_path);
int cmd_repair(int argc, char** argv, const char* program_path);
int cmd_join(int argc, char** argv, const char* program_path);
int cmd_version(int argc, char** argv, const char* program_path);

// Each command's options, for its parse and for main's look at the flags
// before it runs.
extern const CliSyntax k_record_syntax;
extern const CliSyntax k_inspect_syntax;
extern const CliSyntax k_repair_syntax;
extern const CliSyntax k_join_syntax;
extern const CliSyntax k_version_syntax;

// What inspect and repair read: the FILEs given (one is right) and
// repair's --dry-run.
struct FileArgs {
  std::vector<const char*> files;
  bool dry_run = false;  // repair only
};

// Main thread. The operand of inspect and repair: one more FILE.
bool take_file(void* into, const char* arg);

// Main thread. Reads a file command's arguments as `syntax` says into `a`:
// the one FILE, or null with the line said (an argument refused, or not
// exactly one FILE: "inspect takes one FILE").
const char* read_file_command(const CliSyntax* syntax, int argc, char** argv, FileArgs* a);
