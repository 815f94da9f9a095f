// How a command's report reaches standard output: "key: value" lines for
// people, or, with --json, one JSON object for programs holding the same
// facts, written by nlohmann-json (escaping included) once the command is
// done.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>

typedef nlohmann::ordered_json ReportJson;

// Main thread, before the command runs: whether this run's report is JSON.
void report_set_json(bool json);
bool report_is_json(void);

// Main thread. One line on standard error, in the report's form: as text
// "zrn-host: TEXT" (control characters escaped as report_text does); under
// --json the object {"event": EVENT, "message": TEXT}, so that every line
// of a JSON run's standard error is one JSON object.
void say_line(const char* event, const std::string& text);
// Main thread. `line` (a JSON object) as one line on standard error.
void say_json_line(const ReportJson& line);

// Main thread. The object the command fills when the report is JSON; the
// lines tool_fail prints are added to its "errors".
ReportJson& report_json(void);

// A name or other value as a "key: value" line shows it: unchanged unless it
// holds a control character (below 0x20, or 0x7F); then escaped whole in C's
// way (\\, \n, \r, \t, \xHH), so that no value can begin a line of its own.
// An empty text stays empty.
std::string report_text(const std::string& text);

// A time, in milliseconds since 1970-01-01 00:00 UTC, as ISO 8601 in UTC to
// the millisecond: "2026-12-25T01:23:45.678Z". Negative times too (before
// 1970).
std::string utc_text(int64_t ms);

// Main thread. 0 when everything sent to standard output reached it;
// otherwise says so in one line and returns EXIT_REPORT_FAILED.
int report_written(void);

// Main thread, after the command: prints the JSON object, with `status` as
// its "exit_status", as one line. `status`, or EXIT_REPORT_FAILED when
// standard output fails (said on standard error).
int report_json_finish(int status);
