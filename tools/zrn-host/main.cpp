// zrn-host's entry: picks the command.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tools/zrn-host/zrn_host.h"

static const char k_usage[] =
    "usage: zrn-host record [--out FILE] [--seconds S] [--rate HZ] [--bits 8|16]\n"
    "                       [--channels 1|2] [--source sine[:HZ]|sweep|noise|silence|PATH]\n"
    "                       [--gain DB] [--drivers N] [--speed X] [--module PATH]\n"
    "       zrn-host inspect FILE\n"
    "       zrn-host repair FILE\n";

static void print_failure(const char* format, va_list args) {
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  // One line, whatever the texts it was built from held.
  for (char* c = line; *c; c++)
    if (*c == '\n' || *c == '\r') *c = ' ';
  fprintf(stderr, "zrn-host: %s\n", line);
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

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(k_usage, stderr);
    return EXIT_BAD_INPUT;
  }
  const char* command = argv[1];
  if (!strcmp(command, "--help") || !strcmp(command, "-h") || !strcmp(command, "help")) {
    fputs(k_usage, stdout);
    return 0;
  }
  if (!strcmp(command, "record")) return cmd_record(argc - 2, argv + 2, argv[0]);
  if (!strcmp(command, "inspect")) return cmd_inspect(argc - 2, argv + 2);
  if (!strcmp(command, "repair")) return cmd_repair(argc - 2, argv + 2);
  return tool_fail("unknown command '%s' (try record, inspect or repair)", command);
}
