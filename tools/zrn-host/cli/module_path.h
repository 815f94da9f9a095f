// Where the filter module is found.
#pragma once

#include <string>

// Control side. The module given, else the one beside the program (a build
// folder, a host's own folder), else an installed one below the prefix
// (bin/../lib/capture-filter); when neither exists, the one beside, so that
// the refusal names it.
std::string module_path_for(const std::string& given, const char* program_path);
