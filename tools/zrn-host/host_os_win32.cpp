// host_os on Windows.
#include <io.h>
#include <signal.h>
#include <windows.h>

#include <filesystem>

#include "tools/zrn-host/host_os.h"

bool stream_is_terminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int terminal_columns(FILE* stream) {
  HANDLE console = (HANDLE)_get_osfhandle(_fileno(stream));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(console, &info)) {
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

static std::string module_file(HMODULE module) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::string program_file(const char* argv0) {
  std::string self = module_file(nullptr);
  if (!self.empty()) return self;
  std::error_code ec;
  return std::filesystem::absolute(argv0 ? argv0 : ".", ec).string();
}

std::string program_folder(const char* argv0) {
  return std::filesystem::path(program_file(argv0)).parent_path().string();
}

std::string library_file_of(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          (LPCSTR)address, &module))
    return "";
  return module_file(module);
}

// The C run-time gives a closed standard stream no descriptor to take over.
void guard_standard_streams(void) {}

void catch_stop_signals(void (*handler)(int)) {
  signal(SIGINT, handler);
  signal(SIGTERM, handler);
}

void ignore_stop_signals(void) {
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
}

void default_stop_signals(void) {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

// Bytes free to this user on the disk that holds `path`'s folder; the
// largest value when the system cannot tell, so that nothing is blamed on it.
static uint64_t disk_free_bytes(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  ULARGE_INTEGER free_bytes;
  if (!GetDiskFreeSpaceExA(folder.empty() ? "." : folder.string().c_str(), &free_bytes, nullptr,
                           nullptr))
    return UINT64_MAX;
  return free_bytes.QuadPart;
}

std::string why_not_writable(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "a folder of that name is in the way";
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    return "folder '" + folder.string() + "' does not exist (any more)";
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    CloseHandle(f);
  } else {
    DWORD why = GetLastError();
    if (why == ERROR_SHARING_VIOLATION) return "it is in use by another recording";
    if (why == ERROR_ACCESS_DENIED) return "access is denied";
  }
  if (disk_free_bytes(path) == 0) return "no space left on the disk";
  return "";
}

std::string why_file_stopped(const std::string& path, uint64_t) {
  // Less than one of the writer's pieces free: the next write could not land.
  if (disk_free_bytes(path) < 0x8000) return "no space left on the disk";
  return "";
}

bool file_sync(FILE* stream) { return fflush(stream) == 0 && _commit(_fileno(stream)) == 0; }

FileIdentity file_identity(const std::string& path) {
  // Access 0 asks for nothing but the file's information; the reparse-point
  // flag opens a link itself, the backup flag lets a folder open.
  HANDLE f = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileIdentity{};
    return FileIdentity{true, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, 0, 0};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = GetFileInformationByHandle(f, &info) != 0;
  CloseHandle(f);
  if (!known) return FileIdentity{true, false, 0, 0};
  return FileIdentity{true, (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                      info.dwVolumeSerialNumber,
                      ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow};
}

std::string create_new_file(const std::string& path, FileIdentity* made) {
  // CREATE_NEW fails on any name that exists, a link included. Closed at
  // once: the filter's own open shares nothing.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    DWORD why = GetLastError();
    if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) return "exists";
    if (why == ERROR_ACCESS_DENIED) return "access is denied";
    if (why == ERROR_PATH_NOT_FOUND) return "its folder does not exist";
    return "the system refused it (error " + std::to_string(why) + ")";
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = GetFileInformationByHandle(f, &info) != 0;
  CloseHandle(f);
  *made = FileIdentity{true, false, known ? info.dwVolumeSerialNumber : 0,
                       known ? ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow : 0};
  return "";
}

std::string special_file_kind(const std::string& path) {
  // Names such as NUL, CON or a pipe's open as a device or a pipe.
  HANDLE f = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "";
  DWORD type = GetFileType(f);
  CloseHandle(f);
  if (type == FILE_TYPE_CHAR) return "a character device";
  if (type == FILE_TYPE_PIPE) return "a pipe";
  return "";
}
