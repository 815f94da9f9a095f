// zrn-host's commands, one file each (cli/cmd_*.cpp), and what they share
// to read their arguments. Each returns its exit status (cli/exit_status.h).
#pragma once

int cmd_record(int argc, char** argv, const char* program_path);
int cmd_version(int argc, char** argv, const char* program_path);
int cmd_inspect(int argc, char** argv);
int cmd_repair(int argc, char** argv);
int cmd_join(int argc, char** argv);

// Main thread, before the command: whether join's arguments, read as its
// parse reads them (a value is the next argument whatever it holds), hold
// --json as an option of its own. Prints nothing.
bool join_asks_json(int argc, char** argv);

// Main thread. The one FILE a command takes; null, with the line said, when
// there is not exactly one argument.
const char* command_file(int argc, char** argv, const char* command);

// True when the arguments ask for help (--help or -h).
bool asks_help(int argc, char** argv);
