// Standard input read to its end into a temporary file, so that a stream is
// opened as a file whose length is exact, whatever its header says.
//
// The copy is named "zrn-host-stdin-PID-XXXXXX.tmp" in TMPDIR (or the
// system's temporary folder), readable by this user alone, and removed by
// stdin_copy_remove, on every failure, and by a stop signal meanwhile. What
// it says on the way is handed to the caller's progress function, never
// printed here.
#pragma once

#include <stdint.h>

#include <string>

// How far the copy is, as told to a StdinCopyProgressFn.
enum StdinCopyStage {
  STDIN_COPY_BEGUN,    // the file exists; nothing is copied yet
  STDIN_COPY_GOING,    // bytes came, or the wait for them ran out
  STDIN_COPY_ENDED,    // the stream ended and all of it is kept
  STDIN_COPY_STOPPED,  // a read, write or close failed: its reason follows
};

// Main thread, from within stdin_copy_make: `bytes` copied so far into the
// file at `path`. Told BEGUN once, then GOING as bytes come and at least
// every STDIN_COPY_WAKE_MS while none do, then ENDED or STOPPED once.
typedef void (*StdinCopyProgressFn)(void* context, StdinCopyStage stage, const char* path,
                                    uint64_t bytes);

// The longest wait for bytes before the progress is told again.
#define STDIN_COPY_WAKE_MS 250

// Main thread. Copies standard input to a new temporary file up to its end;
// a RIFF size or data size of 0 (a stream's writer's "unknown") becomes the
// bytes that followed it. The copy's path, or "" with `why` set (a TMPDIR
// that is not a usable folder, a read or write that fails, an empty
// stream), the copy then removed. From here until stdin_copy_remove a stop
// signal removes the copy and ends the program as the signal would have.
// `progress` may be null: the copy then says nothing and waits on the
// stream without waking.
std::string stdin_copy_make(StdinCopyProgressFn progress, void* progress_context, std::string* why);

// Main thread, before stdin_copy_make. The line a stop signal that ends the
// program during the copy writes to standard error, as it stands, after the
// copy is removed: the caller's words (the copy itself prints nothing).
// Longer than 1 KiB is cut; "" (the default) writes none.
void stdin_copy_set_stop_line(const char* line);

// Main thread. Removes the copy, then gives the stop signals back to their
// default: no signal between the two can leave the file behind. Nothing to
// do when there is no copy.
void stdin_copy_remove(void);
