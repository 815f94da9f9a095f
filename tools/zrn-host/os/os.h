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
// Calling thread: with `held`, the stop signals wait (pending, not lost)
// while this thread runs; without, they come to it again. A thread started
// meanwhile holds them for good, as do the threads it starts: the threads a
// recording starts hold them, and every stop comes to the main thread, the
// one that watches for it. Where the system picks a thread for each signal
// (POSIX), one that is about to end could otherwise take it. Nothing to do
// where the system runs the handler on a thread of its own.
void hold_stop_signals(bool held);
// Any thread, a signal handler too: milliseconds on a clock that only goes
// forward, from a start of the system's choosing.
int64_t monotonic_ms(void);
// Inside a stop signal's handler: writes `line` (`bytes` long, maybe 0) to
// standard error, then ends the process as `signal_number` does by
// default. Never returns.
[[noreturn]] void end_now_by_signal(int signal_number, const char* line, size_t bytes);

// Any thread. Bytes free to this user on the disk that holds `path`'s folder
// (the current one for a bare name); UINT64_MAX when the system cannot tell,
// so that nothing is blamed on it. The test-only variable
// ZRN_HOST_TEST_DISK_FREE (bytes) lowers it, so that the suite can meet a
// disk too small without one.
uint64_t disk_free_bytes(const std::string& path);

// Any thread. True when no process of id `pid` runs any more (the system
// says there is none); false when one runs, or the system cannot tell.
bool process_is_gone(long pid);

// Why a file named `path` could not be created or written, as far as the
// system can tell without creating it: a folder of that name, a folder that is
// not writable, a file in use by another recording, no space left. Empty when
// nothing is found.
std::string why_not_writable(const std::string& path);

// Why the file `path` stopped growing at `bytes`: its disk is full, or the
// process's file size limit is reached. Empty when nothing is found.
std::string why_file_stopped(const std::string& path, uint64_t bytes);

// The first hole in the file `path` below its end, as [*start, *end) in
// bytes: what a file cut short and then written on past the cut holds
// unwritten. The system tells holes by whole blocks, so the hole may begin
// later and end earlier than the bytes never written. False when there is
// none, or the system cannot tell.
bool file_hole(const std::string& path, uint64_t* start, uint64_t* end);

// The folder for temporary files: TMPDIR when it is set and not empty, else
// the system's own. Empty, with `why` set, when TMPDIR names something that
// is not a folder this user can create files in (it is never replaced by
// another folder, so that a copy never lands where it was not asked to go).
std::string temp_folder(std::string* why);

// Creates a new file in `folder` readable and writable by this user alone,
// named "PREFIX-PID-XXXXXX.tmp" (PID this process's id, X random), so that
// one left by a killed run says whose it was. The name is built in `path`
// (of `size` bytes) and completed there in place before the file exists, so
// that a signal handler reading `path` finds either no file's name or this
// one's. Its open descriptor; -1 with `why` set (and `path` empty) when it
// cannot be made.
int temp_file_create(const std::string& folder, const char* prefix, char* path, size_t size,
                     std::string* why);

// Asks the system to start writing the file's changed pages to the disk now,
// without waiting for them, so that a sync at the end has less left to wait
// for. Nothing where the system has no such call; failures are left to the
// sync.
void file_start_writeback(int fd);

// Main thread, before anything reads standard input: true when it is a pipe
// or file that ends before its first byte. Waits for the first byte or the
// end; false when the system cannot tell.
bool standard_input_is_empty(void);

// A file opened once for the file commands: read, and for repair and the
// recorder's trim written, cut and synced through the one handle, under the
// lock that the filter's unshared open takes (an advisory whole-file lock on
// POSIX, the sharing mode on Windows), so that a file a recording holds is
// refused rather than changed under it.
struct HeldFile {
  intptr_t handle;  // the descriptor or HANDLE; -1 when none is open
};

enum HoldMode {
  HOLD_READ,       // reading, no lock: the file may be growing
  HOLD_SHARED,     // reading; refused while a recording or a repair holds it
  HOLD_EXCLUSIVE,  // reading and writing; refused while anyone holds it
};

enum HoldResult {
  HOLD_TAKEN,   // `*f` is open: close it with held_close
  HOLD_IN_USE,  // another program holds the file (a recording, a repair)
  HOLD_FAILED,  // no regular file there, or it cannot be opened; `*why` says
};

// Control side. Opens the regular file `path` in `mode`; never blocks on a
// pipe or a device, never creates or truncates. On POSIX, HOLD_FAILED leaves
// errno as the failed open left it (EMFILE when the process has no
// descriptor left, and so for a test fault), 0 when the file is there but
// not a regular one.
HoldResult file_hold(const char* path, HoldMode mode, HeldFile* f, std::string* why);
// The file's length in bytes. False when the system cannot say.
bool held_length(HeldFile* f, uint64_t* bytes);
// Exactly `bytes` bytes at `offset`; false when fewer are there or a read fails.
bool held_read(HeldFile* f, uint64_t offset, void* out, size_t bytes);
// All `bytes` at `offset`; false when a write fails or falls short.
bool held_write(HeldFile* f, uint64_t offset, const void* in, size_t bytes);
// Sets the file's length to `bytes`.
bool held_cut(HeldFile* f, uint64_t bytes);
// Has the system put the file's data and length on the disk.
bool held_sync(HeldFile* f);
// Closes the file and gives up its lock. Nothing when none is open.
void held_close(HeldFile* f);

// Any thread. Opens the regular file `path` for held_length alone: it reads
// nothing and takes no lock, so that it shares with any open, the filter's
// unshared one included, and it follows the file, not the name, through a
// rename. No test fault applies. False (nothing open) when no regular file
// is there. Closed with held_close.
bool file_hold_length(const char* path, HeldFile* f);
// How many files a run may keep held besides those it records into: half
// of what the process may open, less room for everything else; none where a
// held file tells nothing its name does not (Windows).
uint32_t held_files_allowed(void);
// Any thread. False once the held file has no name left (removed while
// held); true where the system cannot remove a file that is open.
bool held_has_name(HeldFile* f);

// Test-only faults in the held-file steps, as the kernel stand-in's are for
// the module: "STEP:N" fails the Nth call of STEP (open, read, write, cut or
// sync) from now on, "write-short:N" writes half of the Nth write's bytes,
// then fails. Taken from the environment variable ZRN_HOST_TEST_FAULT at the
// first held-file call, or set here by a test linked with the shim ("" clears).
// False when `fault` is not one of these.
bool os_fault_set(const char* fault);

enum OsFaultStep { OS_STEP_OPEN, OS_STEP_READ, OS_STEP_WRITE, OS_STEP_CUT, OS_STEP_SYNC };
// Inside the held-file steps: true when this call is to fail; `*short_write`
// true when a write is to land half of its bytes first.
bool os_fault_hit(OsFaultStep step, bool* short_write);
// Inside disk_free_bytes: `real`, or less when ZRN_HOST_TEST_DISK_FREE says so.
uint64_t os_fault_disk_free(uint64_t real);

// A file's own times, as the system keeps them: milliseconds since
// 1970-01-01 00:00 UTC.
struct FileTimes {
  bool has_modified;
  int64_t modified_ms;  // the last change of its bytes
  bool has_birth;       // the system and the file system say when it was made
  int64_t birth_ms;
};

// Any thread. The times of the file at `path`, a link followed; both absent
// when it cannot be read. The birth time on Linux through statx, where the
// file system records it; on Windows the creation time.
FileTimes file_times(const char* path);

// What holds a name, as the system knows it, a link not followed.
struct FileIdentity {
  bool exists;
  bool is_link;     // a symbolic link (or reparse point), followed or not
  uint64_t device;  // with `inode`, the same file while it lives
  uint64_t inode;
};

// Any thread. Whatever holds `path` now, the link itself where it is one.
FileIdentity file_identity(const std::string& path);

// Any thread. What the held file is: its identity, as file_identity gives
// it for a name. False when the system cannot say.
bool held_identity(HeldFile* f, FileIdentity* id);
// Any thread. Where the held file is now, a path the system gives for it
// (it follows a rename of the file or of a folder above it). False where
// the system cannot tell, or once the file has no name left.
bool held_path(HeldFile* f, std::string* path);

// The same thing at a name, or nothing at it both times.
inline bool same_identity(const FileIdentity& a, const FileIdentity& b) {
  return a.exists == b.exists && a.is_link == b.is_link && a.device == b.device &&
         a.inode == b.inode;
}

// Any thread. True while a recording holds the file at `path` (the filter
// holds every file it records into, unshared, until its close).
bool file_being_recorded(const std::string& path);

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

// Any thread. True when the test-only variable `name` is set to `n`: the
// suite makes the nth of some step fail with it, as the kernel stand-in's
// fault hooks do for the filter.
bool test_fault_at(const char* name, uint32_t n);
