// The error lines.
#include "tools/zrn-host/cli/diagnostics.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/report_format.h"

static void print_failure(const char* format, va_list args) {
  // Measured first, so that a long name never cuts off the reason after it.
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  std::string line(n > 0 ? (size_t)n : 0, '\0');
  if (n > 0) vsnprintf(&line[0], line.size() + 1, format, again);
  va_end(again);
  // One line, whatever the texts it was built from held: a control character
  // (a name holding a newline) is escaped as the text report escapes it, so
  // that the line names the file as the report does. The JSON list keeps the
  // text itself, as the JSON report keeps the names.
  fprintf(stderr, "zrn-host: %s\n", report_text(line).c_str());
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
