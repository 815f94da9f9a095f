// zrn-host's entry: picks the command.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tools/zrn-host/host_os.h"
#include "tools/zrn-host/report_format.h"
#include "tools/zrn-host/zrn_host.h"

static const char k_record_usage[] =
    "zrn-host record [--out FILE] [--force] [--seconds S] [--rate HZ] [--bits 8|16]\n"
    "                       [--channels 1|2]\n"
    "                       [--source sine[:HZ]|sweep|noise[:SEED]|silence|PATH|-]\n"
    "                       [--gain DB] [--drivers N] [--speed X|max] [--split SECONDS]\n"
    "                       [--module PATH] [--json] [--quiet]\n";
static const char k_inspect_usage[] = "zrn-host inspect FILE [--json]\n";
static const char k_repair_usage[] = "zrn-host repair FILE [--json]\n";
static const char k_version_usage[] = "zrn-host --version [--module PATH] [--json]\n";

static const char k_record_statuses[] =
    "exit status: 0 done; 1 a file disagrees with its header; 2 bad input; 3 frames lost;\n"
    "             4 the report could not be written; 5 the file source ended early;\n"
    "             128+N ended by signal N (130 Ctrl-C)\n";
static const char k_inspect_statuses[] =
    "exit status: 0 the header agrees with the file; 1 it disagrees, or it is no WAV file;\n"
    "             2 bad input or the file cannot be read; 4 the report could not be written\n";
static const char k_repair_statuses[] =
    "exit status: 0 mended; 1 refused, nothing changed; 2 bad input, the file cannot be read\n"
    "             or the change cannot be written; 4 the report could not be written\n";
static const char k_version_statuses[] =
    "exit status: 0 done; 2 bad input, or the module cannot be loaded or names itself not;\n"
    "             4 the report could not be written\n";
static const char k_every_command[] =
    "--json prints the report as one JSON object; `zrn-host COMMAND --help` gives a command's\n"
    "exit statuses\n";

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

// The usages, the first after "usage: " and the others below it.
static void print_usages(FILE* out, const char* const* usages, int count) {
  for (int i = 0; i < count; i++) fprintf(out, "%s%s", i ? "       " : "usage: ", usages[i]);
}

static const char* const k_usages[] = {k_record_usage, k_inspect_usage, k_repair_usage,
                                       k_version_usage};

// A command's usage and exit statuses on standard output: `zrn-host COMMAND --help`.
static int print_usage(const char* usage, const char* statuses) {
  print_usages(stdout, &usage, 1);
  fputs(statuses, stdout);
  return report_written();
}

// Takes --json (every command) and --quiet (which only record has anything
// to silence) out of the arguments of inspect, repair and --version; record
// reads both with its other options. True when --json was given.
static bool take_report_flags(int* argc, char** argv, bool record) {
  bool json = false;
  int kept = 0;
  for (int i = 0; i < *argc; i++) {
    bool flag = !strcmp(argv[i], "--json") || !strcmp(argv[i], "--quiet");
    if (!strcmp(argv[i], "--json")) json = true;
    if (record || !flag) argv[kept++] = argv[i];
  }
  *argc = kept;
  return json;
}

static int run_command(const char* command, int rest, char** args, const char* program) {
  if (!strcmp(command, "--version")) {
    if (asks_help(rest, args)) return print_usage(k_version_usage, k_version_statuses);
    return cmd_version(rest, args, program);
  }
  if (!strcmp(command, "record")) {
    if (asks_help(rest, args)) return print_usage(k_record_usage, k_record_statuses);
    return cmd_record(rest, args, program);
  }
  if (!strcmp(command, "inspect")) {
    if (asks_help(rest, args)) return print_usage(k_inspect_usage, k_inspect_statuses);
    return cmd_inspect(rest, args);
  }
  if (!strcmp(command, "repair")) {
    if (asks_help(rest, args)) return print_usage(k_repair_usage, k_repair_statuses);
    return cmd_repair(rest, args);
  }
  return tool_fail("unknown command '%s' (try record, inspect, repair or --version)", command);
}

int main(int argc, char** argv) {
  guard_standard_streams();
  if (argc < 2) {
    print_usages(stderr, k_usages, 4);
    return EXIT_BAD_INPUT;
  }
  const char* command = argv[1];
  if (!strcmp(command, "--help") || !strcmp(command, "-h") || !strcmp(command, "help")) {
    print_usages(stdout, k_usages, 4);
    fputs(k_every_command, stdout);
    return report_written();
  }
  int rest = argc - 2;
  char** args = argv + 2;
  bool json = take_report_flags(&rest, args, !strcmp(command, "record"));
  // Help is text, whatever else was asked.
  json = json && !asks_help(rest, args);
  report_set_json(json);
  if (json) report_json()["command"] = !strcmp(command, "--version") ? "version" : command;
  int status = run_command(command, rest, args, argv[0]);
  return json ? report_json_finish(status) : status;
}
