// zrn-host's entry: picks the command from a table and runs it. Everything
// else is in the library below (cli/ on top of record/, wav/, source/ and
// os/).
#include <string.h>

#include <string>

#include "tools/zrn-host/cli/arguments.h"
#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"
#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/cli/usage.h"
#include "tools/zrn-host/os/os.h"

// One command: git's commands[] table, kept as short.
struct Command {
  const char* name;                                             // as typed: "record"
  int (*run)(int argc, char** argv, const char* program_path);  // the arguments after the name
  UsageCommand usage;                                           // what its --help prints
  const CliSyntax* syntax;                                      // how its arguments read
};

static const Command k_commands[] = {
    {"record", cmd_record, USAGE_RECORD, &k_record_syntax},
    {"inspect", cmd_inspect, USAGE_INSPECT, &k_inspect_syntax},
    {"repair", cmd_repair, USAGE_REPAIR, &k_repair_syntax},
    {"join", cmd_join, USAGE_JOIN, &k_join_syntax},
    {"--version", cmd_version, USAGE_VERSION, &k_version_syntax},
};
static const size_t k_command_count = sizeof k_commands / sizeof k_commands[0];

// The command named `name`, or null.
static const Command* find_command(const char* name) {
  for (const Command& c : k_commands)
    if (!strcmp(name, c.name)) return &c;
  return nullptr;
}

// Main thread. The line for a name that is no command, naming the commands.
static int refuse_command(const char* name) {
  std::string names;  // "record, inspect, repair, join or --version"
  for (size_t i = 0; i < k_command_count; i++) {
    if (i) names += i + 1 < k_command_count ? ", " : " or ";
    names += k_commands[i].name;
  }
  return tool_fail("unknown command '%s' (try %s)", name, names.c_str());
}

int main(int argc, char** argv) {
  guard_standard_streams();
  if (argc < 2) {
    print_usages(stderr, false);
    return EXIT_BAD_INPUT;
  }
  const char* name = argv[1];
  if (!strcmp(name, "--help") || !strcmp(name, "-h") || !strcmp(name, "help")) {
    print_usages(stdout, true);
    return report_written();
  }
  const Command* command = find_command(name);
  int rest = argc - 2;
  char** args = argv + 2;
  // Read once, as the command's own parse reads them: help wins over
  // whatever else is wrong, and is text whatever else was asked.
  CliFlags flags = cli_flags(command ? command->syntax : nullptr, rest, args);
  if (command && flags.help) return print_usage(command->usage);
  bool json = flags.json && !flags.help;
  report_set_json(json);
  if (json) {
    // --version reports as "version".
    report_json()["command"] = command ? command->name + strspn(command->name, "-") : name;
    report_json()["errors"] = ReportJson::array();  // there, empty, when nothing went wrong
  }
  int status = command ? command->run(rest, args, argv[0]) : refuse_command(name);
  if (json) return report_json_finish(status);
  // A text report that did not reach standard output (a full disk, a closed
  // pipe) is a failure whatever the command found; said once.
  if (status == EXIT_REPORT_FAILED) return status;
  int written = report_written();
  return written ? written : status;
}
