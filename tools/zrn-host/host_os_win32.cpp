// host_os on Windows.
#include <io.h>
#include <windows.h>

#include <filesystem>

#include "tools/zrn-host/host_os.h"

bool stream_is_terminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::string program_folder(const char* argv0) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::error_code ec;
  std::filesystem::path self = n > 0 && n < sizeof path
                                   ? std::filesystem::path(path)
                                   : std::filesystem::absolute(argv0 ? argv0 : ".", ec);
  return self.parent_path().string();
}

bool file_sync(FILE* stream) { return fflush(stream) == 0 && _commit(_fileno(stream)) == 0; }
