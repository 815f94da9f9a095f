// The error lines zrn-host says on standard error, printed at the top: the
// layers below hand their reasons up as text and never call these.
#pragma once

// Main thread. Prints "zrn-host: <text>" as one line on standard error (a
// control character in the text is escaped as the text report escapes it),
// and adds it to the JSON report's
// "errors" when the report is JSON. Returns EXIT_BAD_INPUT.
int tool_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same line, for checks that answer true or false: always false.
bool tool_refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
