// Standard input's copy on standard error.
#include "tools/zrn-host/cli/stdin_progress.h"

#include <stdio.h>

#include "tools/zrn-host/os/os.h"

void show_stdin_progress(void* context, StdinCopyStage stage, const char* path, uint64_t bytes) {
  StdinProgress* p = (StdinProgress*)context;
  auto now = std::chrono::steady_clock::now();
  if (stage == STDIN_COPY_BEGUN) {
    p->next = now + std::chrono::seconds(1);
    p->terminal = stream_is_terminal(stderr);
    p->said = false;
    return;
  }
  if (stage != STDIN_COPY_GOING) {
    if (p->said && p->terminal) fputc('\n', stderr);
    if (p->said && !p->terminal && stage == STDIN_COPY_ENDED)
      fprintf(stderr, "zrn-host: standard input ended after %llu bytes\n",
              (unsigned long long)bytes);
    return;
  }
  if (now < p->next) return;
  if (!p->said)
    fprintf(stderr, "zrn-host: reading standard input to its end (no --seconds) into %s\n", path);
  p->said = true;
  if (p->terminal) {
    fprintf(stderr, "\rstandard input: %llu bytes copied", (unsigned long long)bytes);
    p->next = now + std::chrono::milliseconds(250);
  } else {
    fprintf(stderr, "zrn-host: standard input: %llu bytes copied so far\n",
            (unsigned long long)bytes);
    p->next = now + std::chrono::seconds(10);
  }
  fflush(stderr);
}
