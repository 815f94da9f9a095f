// `zrn-host join PART... --out FILE [--format wav|rf64|w64|flac] [--force]`.
#include <signal.h>
#include <string.h>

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
  bool json = false;
  bool quiet = false;
};

// Walks join's arguments as record's are read: an option's value is
// "=VALUE" or else the next argument, whatever it holds; after "--" every
// argument is a part. With `a` null only --json is looked for and nothing is
// printed. False, with the line printed, at an unknown option, a missing
// value or a part "-".
static bool walk_join_args(int argc, char** argv, JoinArgs* a, bool* json) {
  JoinArgs ignored;
  JoinArgs* into = a ? a : &ignored;
  bool options = true;
  for (int i = 0; i < argc; i++) {
    const char* arg = argv[i];
    if (!options || strncmp(arg, "--", 2) != 0) {
      if (a && !strcmp(arg, "-")) return tool_refuse("join reads no part from standard input");
      into->parts.push_back(arg);
      continue;
    }
    if (!strcmp(arg, "--")) {
      options = false;
      continue;
    }
    std::string name = arg;
    size_t eq = name.find('=');
    if (eq != std::string::npos) name.resize(eq);
    bool flag = eq == std::string::npos;
    if (flag && (name == "--force" || name == "--json" || name == "--quiet")) {
      if (name == "--force") into->force = true;
      if (name == "--json") into->json = true;
      if (name == "--quiet") into->quiet = true;
      continue;
    }
    if (name != "--out" && name != "--format")
      return a && tool_refuse("unknown option '%s' for join", name.c_str());
    const char* value = nullptr;
    if (!flag)
      value = arg + eq + 1;
    else if (i + 1 < argc)
      value = argv[++i];
    else
      return a && tool_refuse("%s needs a value", arg);
    (name == "--out" ? into->out : into->format) = value;
  }
  if (json) *json = into->json;
  return true;
}

bool join_asks_json(int argc, char** argv) {
  bool json = false;
  walk_join_args(argc, argv, nullptr, &json);
  return json;
}

// Joins the parts, in the order given, into --out and reports what it
// holds. 0 joined and verified; 1 refused (a part that cannot be joined, an
// output that exists), nothing written; 2 bad input, or a step that failed
// (nothing left); 4 the report could not be written; 128 + N after signal N
// stopped it (nothing left).
int cmd_join(int argc, char** argv) {
  JoinArgs a;
  if (!walk_join_args(argc, argv, &a, nullptr)) return EXIT_BAD_INPUT;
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
  q.parts = a.parts;
  q.out = a.out;
  q.force = a.force;
  q.wav_limit_bytes = join_wav_limit();
  JoinResult r;
  int stop_signal = 0;
  if (run_join(q, a.quiet, &r, &stop_signal)) {
    print_join_report(q.out, q.parts, r);
    return report_is_json() ? 0 : report_written();
  }
  tool_fail("join: %s", r.reason.c_str());
  if (r.status == JOIN_STOPPED) return 128 + (stop_signal ? stop_signal : SIGINT);
  return r.status == JOIN_REFUSED ? EXIT_DISAGREES : EXIT_BAD_INPUT;
}
