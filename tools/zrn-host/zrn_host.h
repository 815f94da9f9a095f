// zrn-host: the command-line recorder on the stand-in host. What its command
// files share.
#pragma once

#include <stdint.h>

// Exit codes: 0 success, 1 a file that disagrees with its header (or that
// repair refuses), 2 bad input, with one line on standard error.
#define EXIT_DISAGREES 1
#define EXIT_BAD_INPUT 2
// A file source held fewer frames than its header counts (a truncated FLAC,
// a WAV shorter than its header says) or a read failed part-way: recorded
// as far as it went, and said on standard error.
#define EXIT_SOURCE_SHORT 5

// Prints "zrn-host: <text>" as one line on standard error; returns EXIT_BAD_INPUT.
int tool_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same line, for checks that answer true or false: always false.
bool tool_refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

int cmd_record(int argc, char** argv, const char* program_path);
int cmd_inspect(int argc, char** argv);
int cmd_repair(int argc, char** argv);
