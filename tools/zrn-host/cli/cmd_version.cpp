// `zrn-host --version`: the module's name and version as the filter itself
// reports them, and the tool's own: the release it was built with and the
// commit the build came from.
#include <stdio.h>

#include <string>

#include "host/zrn32.h"
#include "provider/version.h"
#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"
#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/module_path.h"
#include "tools/zrn-host/cli/report_format.h"
#include "zrn_host_commit.h"

// --version's one line for every argument it refuses, named as written:
// an operand, an unknown option, a --module without its path.
static bool refuse_argument(const char* arg) {
  return tool_refuse("unexpected argument '%s' for --version (only --module PATH)", arg);
}

static bool refuse_operand(void*, const char* arg) { return refuse_argument(arg); }

static bool set_module(void* into, const char* value, const char* arg) {
  if (!*value) return refuse_argument(arg);
  *(std::string*)into = value;
  return true;
}

static const CliOption k_version_options[] = {{"--module", "PATH", set_module, false}};
const CliSyntax k_version_syntax = {"--version", CLI_OPTIONS(k_version_options), refuse_operand,
                                    refuse_argument};

int cmd_version(int argc, char** argv, const char* program_path) {
  std::string given;
  if (!cli_parse(&k_version_syntax, argc, argv, &given, nullptr)) return EXIT_BAD_INPUT;
  std::string path = module_path_for(given, program_path);
  ZrnModule* module = zrn_module_load(path.c_str());
  if (!module)
    return tool_fail("cannot load the filter module '%s': %s", path.c_str(), zrn_host_error());
  ZrnFilter filter{};
  uintptr_t name = 0, version = 0;
  // The host binds the attributes' tokens from the module's own table.
  bool ok = zrn_filter_bind(zrn_module_provider(module), &filter) != 0;
  if (ok) {
    name = filter.query_attribute(filter.name_token);
    version = filter.query_attribute(filter.version_token);
    ok = name != 0;
  }
  if (ok) {
    // The version number holds the major release in its high byte.
    char release[32];
    snprintf(release, sizeof release, "%u.%u", (unsigned)(version >> 8),
             (unsigned)(version & 0xFF));
    if (report_is_json()) {
      ReportJson& j = report_json();
      j["name"] = (const char*)name;
      j["version"] = release;
      j["version_number"] = (unsigned)version;
      j["module"] = path;
      j["tool_version"] = PROVIDER_VERSION_TEXT;
      j["tool_commit"] = ZRN_HOST_COMMIT;
    } else {
      printf("name: %s\nversion: %s (0x%x)\nmodule: %s\n", report_text((const char*)name).c_str(),
             release, (unsigned)version, report_text(path).c_str());
      printf("tool_version: %s\ntool_commit: %s\n", PROVIDER_VERSION_TEXT, ZRN_HOST_COMMIT);
    }
  }
  zrn_module_unload(module);
  if (!ok)
    return tool_fail("module '%s' does not report a name and version through \"%s\"", path.c_str(),
                     ZRN_FILTER_INTERFACE);
  return report_written();
}
