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

void say_json_line(const ReportJson& line) {
  // Names that are not UTF-8 are kept as far as they are, never refused.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  fprintf(stderr, "%s\n", text.c_str());
}

void say_line(const char* event, const std::string& text) {
  if (!g_json) {
    fprintf(stderr, "zrn-host: %s\n", report_text(text).c_str());
    return;
  }
  ReportJson line = ReportJson::object();
  line["event"] = event;
  line["message"] = text;
  say_json_line(line);
}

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

std::string utc_text(int64_t ms) {
  int64_t days = ms / 86400000, rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    days--;
  }
  // The civil date of a day count (proleptic Gregorian), in 400-year eras.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2);
  char text[64];
  snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", (long long)year,
           (long long)month, (long long)day, (long long)(rest / 3600000),
           (long long)(rest / 60000 % 60), (long long)(rest / 1000 % 60), (long long)(rest % 1000));
  return text;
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
  say_line("error", std::string("cannot write the report to standard output: ") +
                        (errno ? strerror(errno) : "write error"));
  return EXIT_REPORT_FAILED;
}
