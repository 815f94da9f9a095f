// Finding the filter module from the program's own place.
#include "tools/zrn-host/cli/module_path.h"

#include <filesystem>

#include "tools/zrn-host/os/os.h"

// A path given is returned unchecked, even if no file is there; otherwise the program's folder
// decides.
std::string module_path_for(const std::string& given, const char* program_path) {
  if (!given.empty()) return given;
  std::filesystem::path folder = program_folder(program_path);
  std::filesystem::path beside = folder / ZRN_HOST_MODULE_FILE;
#ifdef ZRN_HOST_INSTALLED_MODULE_DIR
  // With `ec`, a look that fails counts as not found instead of throwing.
  std::error_code ec;
  // Folds any ".." by text alone, without following symlinks.
  std::filesystem::path installed =
      (folder / ZRN_HOST_INSTALLED_MODULE_DIR / ZRN_HOST_MODULE_FILE).lexically_normal();
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec))
    return installed.string();
#endif
  return beside.string();
}
