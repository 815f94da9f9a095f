// The report's two forms: escaped key: value text, and the JSON object.
#include "tools/zrn-host/cli/report_format.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tools/zrn-host/cli/exit_status.h"

static bool g_json = false;  // main thread: set before the command runs
static ReportJson g_report;  // main thread: filled by the command

void report_set_json(bool json) {
  g_json = json;
  g_report = ReportJson::object();
}

bool report_is_json(void) { return g_json; }

ReportJson& report_json(void) { return g_report; }

std::string report_text(const std::string& text) {
  bool control = false;
  for (unsigned char c : text) control |= c < 0x20 || c == 0x7F;
  if (!control) return text;
  std::string shown;
  for (unsigned char c : text) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += (char)c;
    }
  }
  return shown;
}

int report_json_finish(int status) {
  g_report["exit_status"] = status;
  // Names that are not UTF-8 are kept as far as they are, never refused.
  std::string text = g_report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  fputs(text.c_str(), stdout);
  fputc('\n', stdout);
  int written = report_written();
  return written ? written : status;
}

int report_written(void) {
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  fprintf(stderr, "zrn-host: cannot write the report to standard output: %s\n",
          errno ? strerror(errno) : "write error");
  return EXIT_REPORT_FAILED;
}
