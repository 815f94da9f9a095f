// The usage texts: every command's line, and each command's exit statuses.
#pragma once

#include <stdio.h>

enum UsageCommand {
  USAGE_RECORD,
  USAGE_INSPECT,
  USAGE_REPAIR,
  USAGE_JOIN,
  USAGE_VERSION,
  USAGE_COMMANDS
};

// Main thread. Every command's usage, the first after "usage: " and the others
// below it; on standard output with `every` (`zrn-host --help`) followed by
// what every command takes, else on standard error (no command given).
void print_usages(FILE* out, bool every);

// Main thread. A command's usage and exit statuses on standard output
// (`zrn-host COMMAND --help`); the status of the write (report_written).
int print_usage(UsageCommand command);
