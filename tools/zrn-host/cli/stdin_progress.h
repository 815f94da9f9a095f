// What standard input's copy says on standard error while a stream has not
// ended: nothing the first second, so that a short stream reads in silence;
// then the copy's name once, and its size as it grows, on a terminal redrawn
// in place, otherwise a line every ten seconds; at the end, when lines were
// said, that the stream ended and after how many bytes.
#pragma once

#include <stdint.h>

#include <chrono>

#include "tools/zrn-host/source/stdin_copy.h"

struct StdinProgress {
  std::chrono::steady_clock::time_point next;  // when the size may be said again
  bool terminal;                               // standard error is a terminal
  bool said;                                   // a line about the copy was said
};

// Main thread: a StdinCopyProgressFn over a StdinProgress (`context`), set
// up by the copy's STDIN_COPY_BEGUN. A copy that stopped on a failure is not
// said to have ended: its error line, said by the caller, says why.
void show_stdin_progress(void* context, StdinCopyStage stage, const char* path, uint64_t bytes);
