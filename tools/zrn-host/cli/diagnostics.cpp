// The error lines.
#include "tools/zrn-host/cli/diagnostics.h"

#include <stdarg.h>
#include <stdio.h>

#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/report_format.h"

static void print_failure(const char* format, va_list args) {
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  // One line, whatever the texts it was built from held.
  for (char* c = line; *c; c++)
    if (*c == '\n' || *c == '\r') *c = ' ';
  fprintf(stderr, "zrn-host: %s\n", line);
  if (report_is_json()) report_json()["errors"].push_back(line);
}

int tool_fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_failure(format, args);
  va_end(args);
  return EXIT_BAD_INPUT;
}

bool tool_refuse(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_failure(format, args);
  va_end(args);
  return false;
}
