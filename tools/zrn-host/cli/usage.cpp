// The usage texts. The exit statuses are those of cli/exit_status.h, said
// for each command in the user's words.
#include "tools/zrn-host/cli/usage.h"

#include <string>

#include "tools/zrn-host/cli/options.h"
#include "tools/zrn-host/cli/report_format.h"

// Holds the usage line and exit statuses of each command as fixed text, except record's usage,
// which record_usage() supplies. Two switches pick the texts by UsageCommand: usage_of serves both
// the full list and a single command's help, statuses_of only the latter. Usage texts carry no
// "usage: " prefix, since the printing functions add it, and they end in their own newline.
static const char k_inspect_usage[] = "zrn-host inspect FILE [--json]\n";
static const char k_repair_usage[] = "zrn-host repair FILE [--dry-run] [--json]\n";
// The second line is indented to stand under PART once "usage: " is put in front.
static const char k_join_usage[] =
    "zrn-host join PART... --out FILE [--format wav|rf64|w64|flac] [--force] [--json]\n"
    "                     [--quiet]\n";
static const char k_version_usage[] = "zrn-host --version [--module PATH] [--json]\n";

// In 128+N, Ctrl-C is SIGINT, number 2, hence 130.
static const char k_record_statuses[] =
    "exit status: 0 done (--seconds 0: until a stop signal too); 1 a file disagrees with its\n"
    "             header; 2 bad input; 3 frames lost; 4 the report could not be written;\n"
    "             5 the file source ended early; 6 --join could not join the parts (they\n"
    "             are kept); 7 --play: playback stopped part-way (the recording is\n"
    "             complete); 128+N ended by signal N (130 Ctrl-C)\n";
static const char k_inspect_statuses[] =
    "exit status: 0 the header agrees with the file; 1 it disagrees, or it is no WAV file;\n"
    "             2 bad input or the file cannot be read; 4 the report could not be written\n";
static const char k_repair_statuses[] =
    "exit status: 0 mended; 1 refused, nothing changed; 2 bad input, the file cannot be read\n"
    "             or the change cannot be written; 4 the report could not be written.\n"
    "             A file whose header agrees needs nothing: 0, \"repair: nothing to do\".\n"
    "             --dry-run changes nothing and exits as the repair would.\n";
static const char k_join_statuses[] =
    "exit status: 0 joined and verified; 1 refused (a part that cannot be joined, an output\n"
    "             that exists), nothing written; 2 bad input or a step failed, nothing left;\n"
    "             4 the report could not be written; 128+N stopped by signal N (130 Ctrl-C)\n";
static const char k_version_statuses[] =
    "exit status: 0 done; 2 bad input, or the module cannot be loaded or names itself not;\n"
    "             4 the report could not be written\n";
static const char k_every_command[] =
    "--json prints the report as one JSON object (and record's progress as JSON lines on\n"
    "standard error); `zrn-host COMMAND --help` gives a command's exit statuses\n";

// Returns a std::string by value, so callers must keep the result alive while they use its
// c_str(); within one fprintf call the temporary lasts long enough.
static std::string usage_of(UsageCommand command) {
  switch (command) {
    case USAGE_RECORD:
      return record_usage();
    case USAGE_INSPECT:
      return k_inspect_usage;
    case USAGE_REPAIR:
      return k_repair_usage;
    case USAGE_JOIN:
      return k_join_usage;
    // Takes USAGE_VERSION and any value without a case of its own, so a new command needs a case
    // here and in statuses_of, or it shows the version texts.
    default:
      return k_version_usage;
  }
}

static const char* statuses_of(UsageCommand command) {
  switch (command) {
    case USAGE_RECORD:
      return k_record_statuses;
    case USAGE_INSPECT:
      return k_inspect_statuses;
    case USAGE_REPAIR:
      return k_repair_statuses;
    case USAGE_JOIN:
      return k_join_statuses;
    default:
      return k_version_statuses;
  }
}

void print_usages(FILE* out, bool every) {
  // Commands appear in the enum's order, and USAGE_COMMANDS must stay last there because it serves
  // as their count. The seven spaces before later entries match the width of "usage: ", so the
  // command names line up.
  for (int i = 0; i < USAGE_COMMANDS; i++)
    fprintf(out, "%s%s", i ? "       " : "usage: ", usage_of((UsageCommand)i).c_str());
  if (every) fputs(k_every_command, out);
}

// Returning report_written's result makes help that could not reach standard output end with
// EXIT_REPORT_FAILED instead of 0.
int print_usage(UsageCommand command) {
  fprintf(stdout, "usage: %s", usage_of(command).c_str());
  fputs(statuses_of(command), stdout);
  return report_written();
}
