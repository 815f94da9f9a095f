// zrn-host's entry: picks the command. Everything else is in the library
// below (cli/ on top of record/, wav/, source/ and os/).
#include <string.h>

#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"
#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/options.h"
#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/cli/usage.h"
#include "tools/zrn-host/os/os.h"

// Takes --json (every command) and --quiet (which only record and join have
// anything to silence) out of the arguments of inspect, repair and
// --version. True when --json was given. Record and join read both with
// their other options: there a value is the next argument whatever it is.
static bool take_report_flags(int* argc, char** argv, const char* command) {
  if (!strcmp(command, "record")) return record_asks_json(*argc, argv);
  if (!strcmp(command, "join")) return join_asks_json(*argc, argv);
  bool json = false;
  int kept = 0;
  for (int i = 0; i < *argc; i++) {
    bool flag = !strcmp(argv[i], "--json") || !strcmp(argv[i], "--quiet");
    if (!strcmp(argv[i], "--json")) json = true;
    if (!flag) argv[kept++] = argv[i];
  }
  *argc = kept;
  return json;
}

static int run_command(const char* command, int rest, char** args, const char* program) {
  if (!strcmp(command, "--version")) {
    if (asks_help(rest, args)) return print_usage(USAGE_VERSION);
    return cmd_version(rest, args, program);
  }
  if (!strcmp(command, "record")) {
    if (asks_help(rest, args)) return print_usage(USAGE_RECORD);
    return cmd_record(rest, args, program);
  }
  if (!strcmp(command, "inspect")) {
    if (asks_help(rest, args)) return print_usage(USAGE_INSPECT);
    return cmd_inspect(rest, args);
  }
  if (!strcmp(command, "repair")) {
    if (asks_help(rest, args)) return print_usage(USAGE_REPAIR);
    return cmd_repair(rest, args);
  }
  if (!strcmp(command, "join")) {
    if (asks_help(rest, args)) return print_usage(USAGE_JOIN);
    return cmd_join(rest, args);
  }
  return tool_fail("unknown command '%s' (try record, inspect, repair, join or --version)",
                   command);
}

int main(int argc, char** argv) {
  guard_standard_streams();
  if (argc < 2) {
    print_usages(stderr, false);
    return EXIT_BAD_INPUT;
  }
  const char* command = argv[1];
  if (!strcmp(command, "--help") || !strcmp(command, "-h") || !strcmp(command, "help")) {
    print_usages(stdout, true);
    return report_written();
  }
  int rest = argc - 2;
  char** args = argv + 2;
  bool json = take_report_flags(&rest, args, command);
  // Help is text, whatever else was asked.
  json = json && !asks_help(rest, args);
  report_set_json(json);
  if (json) {
    report_json()["command"] = !strcmp(command, "--version") ? "version" : command;
    report_json()["errors"] = ReportJson::array();  // there, empty, when nothing went wrong
  }
  int status = run_command(command, rest, args, argv[0]);
  if (json) return report_json_finish(status);
  // A text report that did not reach standard output (a full disk, a closed
  // pipe) is a failure whatever the command found; said once.
  if (status == EXIT_REPORT_FAILED) return status;
  int written = report_written();
  return written ? written : status;
}
