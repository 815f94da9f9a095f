// The little zrn-host needs from the operating system beyond standard C++,
// one implementation file per system.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

// True when `stream` is a terminal.
bool stream_is_terminal(FILE* stream);

// Columns of the terminal `stream` writes to; 80 when the system cannot say.
int terminal_columns(FILE* stream);

// The running program's own file; from `argv0` when the system cannot say.
std::string program_file(const char* argv0);

// The folder the running program lives in, with no trailing separator.
std::string program_folder(const char* argv0);

// Flushes `stream` and has the system put its data and length on the disk.
// False when either step fails.
bool file_sync(FILE* stream);

// The file of the loaded library or program that holds `address`; empty
// when the system cannot say.
std::string library_file_of(const void* address);

// Main thread, first thing. Descriptors 0, 1 and 2 that are closed get a
// read-only /dev/null, so that no file the filter creates can take their
// numbers and receive the report; writing the report then fails and says so.
void guard_standard_streams(void);

// From here on `handler` receives Ctrl-C, and where the system has them
// SIGTERM and SIGHUP; a write to a closed pipe or past the file size limit
// fails with an error instead of ending the process.
void catch_stop_signals(void (*handler)(int));
// Inside the handler: further stop signals are ignored, so that the close
// that completes the files runs out.
void ignore_stop_signals(void);
// Back to the system's default for every stop signal.
void default_stop_signals(void);

// Why a file named `path` could not be created or written, as far as the
// system can tell without creating it: a folder of that name, a folder that is
// not writable, a file in use by another recording, no space left. Empty when
// nothing is found.
std::string why_not_writable(const std::string& path);

// Why the file `path` stopped growing at `bytes`: its disk is full, or the
// process's file size limit is reached. Empty when nothing is found.
std::string why_file_stopped(const std::string& path, uint64_t bytes);

// What holds a name, as the system knows it, a link not followed.
struct FileIdentity {
  bool exists;
  bool is_link;     // a symbolic link (or reparse point), followed or not
  uint64_t device;  // with `inode`, the same file while it lives
  uint64_t inode;
};

// Any thread. Whatever holds `path` now, the link itself where it is one.
FileIdentity file_identity(const std::string& path);

// Control side. Creates `path` empty and closes it, only when nothing at all
// holds the name (no file, no link, not even a broken one, no folder, no
// device): the name is taken in one step, so that nothing that appeared in
// between is ever opened. "" with `*made` set on success; else why, with
// "exists" for a name something holds.
std::string create_new_file(const std::string& path, FileIdentity* made);

// Any thread. The kind of a non-regular file at `path`, a link followed:
// "a character device", "a FIFO", ...; "" for a regular file, a folder or
// nothing.
std::string special_file_kind(const std::string& path);
