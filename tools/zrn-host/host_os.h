// The little zrn-host needs from the operating system beyond standard C++,
// one implementation file per system.
#pragma once

#include <stdio.h>

#include <string>

// True when `stream` is a terminal.
bool stream_is_terminal(FILE* stream);

// The folder the running program lives in, with no trailing separator; from
// `argv0` when the system cannot say.
std::string program_folder(const char* argv0);

// Flushes `stream` and has the system put its data and length on the disk.
// False when either step fails.
bool file_sync(FILE* stream);
