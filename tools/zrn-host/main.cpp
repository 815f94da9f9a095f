// zrn-host's entry: picks the command.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tools/zrn-host/host_os.h"
#include "tools/zrn-host/zrn_host.h"

static const char k_record_usage[] =
    "usage: zrn-host record [--out FILE] [--force] [--seconds S] [--rate HZ] [--bits 8|16]\n"
    "                       [--channels 1|2]\n"
    "                       [--source sine[:HZ]|sweep|noise[:SEED]|silence|PATH|-]\n"
    "                       [--gain DB] [--drivers N] [--speed X|max] [--split SECONDS]\n"
    "                       [--module PATH]\n";
static const char k_inspect_usage[] = "       zrn-host inspect FILE\n";
static const char k_repair_usage[] = "       zrn-host repair FILE\n";
static const char k_version_usage[] = "       zrn-host --version [--module PATH]\n";

static const char k_exit_statuses[] =
    "exit status: 0 done; 1 a file disagrees with its header; 2 bad input; 3 frames lost;\n"
    "             4 the report could not be written; 5 the file source ended early;\n"
    "             128+N ended by signal N (130 Ctrl-C)\n";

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

int report_written(void) {
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  fprintf(stderr, "zrn-host: cannot write the report to standard output: %s\n",
          errno ? strerror(errno) : "write error");
  return EXIT_REPORT_FAILED;
}

static bool asks_help(int argc, char** argv) {
  for (int i = 0; i < argc; i++)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
  return false;
}

// A command's usage on standard output: `zrn-host COMMAND --help`.
static int print_usage(const char* usage) {
  fputs(usage, stdout);
  fputs(k_exit_statuses, stdout);
  return report_written();
}

int main(int argc, char** argv) {
  guard_standard_streams();
  if (argc < 2) {
    fputs(k_record_usage, stderr);
    fputs(k_inspect_usage, stderr);
    fputs(k_repair_usage, stderr);
    fputs(k_version_usage, stderr);
    return EXIT_BAD_INPUT;
  }
  const char* command = argv[1];
  if (!strcmp(command, "--help") || !strcmp(command, "-h") || !strcmp(command, "help")) {
    fputs(k_record_usage, stdout);
    fputs(k_inspect_usage, stdout);
    fputs(k_repair_usage, stdout);
    return print_usage(k_version_usage);
  }
  int rest = argc - 2;
  char** args = argv + 2;
  if (!strcmp(command, "--version")) {
    if (asks_help(rest, args)) return print_usage(k_version_usage);
    return cmd_version(rest, args, argv[0]);
  }
  if (!strcmp(command, "record")) {
    if (asks_help(rest, args)) return print_usage(k_record_usage);
    return cmd_record(rest, args, argv[0]);
  }
  if (!strcmp(command, "inspect")) {
    if (asks_help(rest, args)) return print_usage(k_inspect_usage);
    return cmd_inspect(rest, args);
  }
  if (!strcmp(command, "repair")) {
    if (asks_help(rest, args)) return print_usage(k_repair_usage);
    return cmd_repair(rest, args);
  }
  return tool_fail("unknown command '%s' (try record, inspect, repair or --version)", command);
}
