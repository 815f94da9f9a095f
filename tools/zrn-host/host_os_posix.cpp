// host_os on POSIX systems.
#include <unistd.h>

#include <filesystem>

#include "tools/zrn-host/host_os.h"

// Finds the program's folder through the /proc/self/exe link, and pushes a stream's data to disk.
bool stream_is_terminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

std::string program_folder(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0 ? argv0 : ".", ec);
  return self.parent_path().string();
}

// fflush goes first, since fsync covers only bytes already handed to the system.
bool file_sync(FILE* stream) { return fflush(stream) == 0 && fsync(fileno(stream)) == 0; }
