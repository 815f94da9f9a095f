// The error lines.
#include "tools/zrn-host/cli/diagnostics.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/record/printed.h"

static void print_failure(const char* format, va_list args) {
  // Whole, however long, so that a long name never cuts off the reason after it.
  std::string line = vprinted(format, args);
  // One line, whatever the texts it was built from held: a control character
  // (a name holding a newline) is escaped as the text report escapes it, so
  // that the line names the file as the report does. The JSON list keeps the
  // text itself, as the JSON report keeps the names.
  say_line("error", line);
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
