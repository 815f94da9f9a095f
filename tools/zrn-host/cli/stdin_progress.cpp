// Standard input's copy on standard error.
#include "tools/zrn-host/cli/stdin_progress.h"

#include <stdio.h>

#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/os/os.h"

// Under --json each step is one object: {"event":"stdin", ...}.
static void say_stdin(const char* what, const char* path, uint64_t bytes) {
  ReportJson line = ReportJson::object();
  line["event"] = "stdin";
  line["stage"] = what;
  // Only the "reading" line names the path; the other stages pass null and the key is left out.
  if (path) line["path"] = path;
  line["bytes"] = bytes;
  say_json_line(line);
}

void show_stdin_progress(void* context, StdinCopyStage stage, const char* path, uint64_t bytes) {
  StdinProgress* p = (StdinProgress*)context;
  auto now = std::chrono::steady_clock::now();
  bool json = report_is_json();
  if (stage == STDIN_COPY_BEGUN) {
    p->next = now + std::chrono::seconds(1);
    // JSON output is never treated as a terminal, because redrawing with \r would break the rule
    // of one object per line.
    p->terminal = !json && stream_is_terminal(stderr);
    p->said = false;
    return;
  }
  // Every stage but BEGUN and GOING ends the copy. The newline closes a redrawn line, after a
  // failure too, so that the next message starts on its own line.
  if (stage != STDIN_COPY_GOING) {
    if (p->said && p->terminal) fputc('\n', stderr);
    if (p->said && !p->terminal && stage == STDIN_COPY_ENDED) {
      if (json)
        say_stdin("ended", nullptr, bytes);
      else
        fprintf(stderr, "zrn-host: standard input ended after %llu bytes\n",
                (unsigned long long)bytes);
    }
    return;
  }
  // A stream that ends before the first second is over leaves `said` false, so its end is silent
  // too.
  if (now < p->next) return;
  if (!p->said) {
    if (json)
      say_stdin("reading", path, bytes);
    else
      fprintf(stderr, "zrn-host: reading standard input to its end (no --seconds) into %s\n", path);
  }
  p->said = true;
  if (p->terminal) {
    fprintf(stderr, "\rstandard input: %llu bytes copied", (unsigned long long)bytes);
    p->next = now + std::chrono::milliseconds(250);
  } else {
    if (json)
      say_stdin("copied", nullptr, bytes);
    else
      fprintf(stderr, "zrn-host: standard input: %llu bytes copied so far\n",
              (unsigned long long)bytes);
    p->next = now + std::chrono::seconds(10);
  }
  // The redrawn line has no newline, so it is flushed explicitly.
  fflush(stderr);
}
