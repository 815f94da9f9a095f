// `zrn-host join PART... --out FILE [--format wav|rf64|w64|flac] [--force]`.
#include <signal.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"
#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/join_run.h"
#include "tools/zrn-host/cli/report_format.h"

struct JoinArgs {
  std::vector<std::string> parts;
  std::string out;
  std::string format = "auto";
  bool force = false;
};

static bool set_out(void* into, const char* value, const char*) {
  ((JoinArgs*)into)->out = value;
  return true;
}

static bool set_format(void* into, const char* value, const char*) {
  ((JoinArgs*)into)->format = value;
  return true;
}

static bool set_force(void* into, const char*, const char*) {
  ((JoinArgs*)into)->force = true;
  return true;
}

// Every argument that is no option is a part; none is read from standard
// input.
static bool take_part(void* into, const char* arg) {
  if (!strcmp(arg, "-")) return tool_refuse("join reads no part from standard input");
  ((JoinArgs*)into)->parts.push_back(arg);
  return true;
}

// Its values are checked once all are read: an empty --out is a missing one.
static const CliOption k_join_options[] = {
    {"--out", "FILE", set_out, false},
    {"--format", "wav|rf64|w64|flac", set_format, false},
    {"--force", nullptr, set_force, false},
};
const CliSyntax k_join_syntax = {"join", CLI_OPTIONS(k_join_options), take_part, nullptr};

// Joins the parts, in the order given, into --out and reports what it
// holds. 0 joined and verified; 1 refused (a part that cannot be joined, an
// output that exists), nothing written; 2 bad input (an output name that is
// a folder or disagrees with --format), or a step that failed (too many
// open files, a write, too little space), nothing left; 4 the report could
// not be written; 128 + N after signal N stopped it (nothing left).
int cmd_join(int argc, char** argv, const char*) {
  JoinArgs a;
  CliFlags flags;
  if (!cli_parse(&k_join_syntax, argc, argv, &a, &flags)) return EXIT_BAD_INPUT;
  JoinRequest q;
  if (!join_format_from_name(a.format, &q.format))
    return tool_fail("--format %s: must be wav, rf64, w64 or flac", a.format.c_str());
  if (a.out.empty()) return tool_fail("join needs --out FILE");
  if (a.parts.empty()) return tool_fail("join needs at least one PART");
  if (!join_available()) {
    JoinResult none;
    join_parts(q, &none);
    return tool_fail("join: %s", none.reason.c_str());
  }
  // An output that names a folder, or whose name and format disagree, is
  // a mistake in the command: nothing is read.
  std::error_code ec;
  std::filesystem::path out(a.out);
  if (!out.has_filename() || out.filename() == "." || out.filename() == "..")
    return tool_fail("join: output '%s' names a folder, not a file", a.out.c_str());
  if (std::filesystem::is_directory(out, ec))
    return tool_fail("join: output '%s' is a folder; give the joined file's name", a.out.c_str());
  std::string misnamed = join_name_problem(a.out, q.format);
  if (!misnamed.empty()) return tool_fail("join: %s", misnamed.c_str());
  q.parts = a.parts;
  q.out = a.out;
  // What another join left is said whatever this one finds.
  say_join_warnings(stale_join_notes(q.out));
  q.force = a.force;
  q.wav_limit_bytes = join_wav_limit();
  JoinResult r;
  int stop_signal = 0;
  if (run_join(q, flags.quiet, &r, &stop_signal)) {
    // Said once the parts are joined: a refused join joins nothing.
    say_join_warnings(part_order_notes(q.parts));
    print_join_report(q.out, q.parts, r);
    return report_is_json() ? 0 : report_written();
  }
  tool_fail("join: %s", r.reason.c_str());
  report_join_space(r);
  if (r.status == JOIN_STOPPED) return 128 + (stop_signal ? stop_signal : SIGINT);
  return r.status == JOIN_REFUSED ? EXIT_DISAGREES : EXIT_BAD_INPUT;
}
