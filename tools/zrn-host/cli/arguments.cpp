// Reading the arguments every command shares.
#include <string.h>

#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"

const char* command_file(int argc, char** argv, const char* command) {
  if (argc != 1) {
    tool_fail("%s takes one FILE", command);
    return nullptr;
  }
  return argv[0];
}

bool asks_help(int argc, char** argv) {
  for (int i = 0; i < argc; i++)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
  return false;
}
