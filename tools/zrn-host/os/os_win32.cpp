// The OS shim (os/os.h) on Windows.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>

#include "tools/zrn-host/filter_facts.h"
#include "tools/zrn-host/os/os.h"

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

void hold_stop_signals(bool) {}

// A stop signal's handler runs as an ordinary call on a thread, where any call
// is safe.
int64_t monotonic_ms(void) { return (int64_t)GetTickCount64(); }

void end_now_by_signal(int signal_number, const char* line, size_t bytes) {
  if (bytes) _write(2, line, (unsigned)bytes);
  _exit(128 + signal_number);
}

uint64_t disk_free_bytes(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  ULARGE_INTEGER free_bytes;
  if (!GetDiskFreeSpaceExA(folder.empty() ? "." : folder.string().c_str(), &free_bytes, nullptr,
                           nullptr))
    return os_fault_disk_free(UINT64_MAX);
  return os_fault_disk_free(free_bytes.QuadPart);
}

bool process_is_gone(long pid) {
  if (pid <= 0) return false;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
  if (p) {
    DWORD code = 0;
    bool ended = GetExitCodeProcess(p, &code) && code != STILL_ACTIVE;
    CloseHandle(p);
    return ended;
  }
  return GetLastError() == ERROR_INVALID_PARAMETER;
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

bool file_being_recorded(const std::string& path) {
  // The filter opens with no sharing: any other open is refused meanwhile.
  HANDLE f = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    CloseHandle(f);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

std::string why_file_stopped(const std::string& path, uint64_t) {
  // Less than one of the writer's pieces free: the next write could not land.
  if (disk_free_bytes(path) < FILTER_PIECE_BYTES) return "no space left on the disk";
  return "";
}

bool file_hole(const std::string&, uint64_t*, uint64_t*) {
  // A cut file is told by the live watch alone here.
  return false;
}

bool file_sync(FILE* stream) { return fflush(stream) == 0 && _commit(_fileno(stream)) == 0; }

std::string temp_folder(std::string* why) {
  const char* given = getenv("TMPDIR");
  if (given && *given) {
    DWORD attributes = GetFileAttributesA(given);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *why = std::string("TMPDIR '") + given + "' is not a folder";
      return "";
    }
    return given;
  }
  char path[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof path, path);
  if (n == 0 || n >= sizeof path) {
    *why = "the system names no folder for temporary files";
    return "";
  }
  std::string folder(path, n);
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

// The system writes back on its own; FlushFileBuffers at the end waits for it.
void file_start_writeback(int) {}

int temp_file_create(const std::string& folder, const char* prefix, char* path, size_t size,
                     std::string* why) {
  for (unsigned attempt = 0; attempt < 64; attempt++) {
    unsigned mixed = (unsigned)(GetTickCount() * 2654435761u + attempt * 40503u);
    char tail[32];
    snprintf(tail, sizeof tail, "-%06u.tmp", mixed % 1000000u);
    std::string name =
        folder + "\\" + prefix + "-" + std::to_string((unsigned long)GetCurrentProcessId()) + tail;
    if (name.size() >= size) break;
    memcpy(path, name.c_str(), name.size() + 1);
    // Exclusive create; the folder's own permissions keep it to this user.
    int fd =
        _open(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  path[0] = 0;
  *why = "cannot make a temporary file in " + folder + ": " + strerror(errno);
  return -1;
}

bool standard_input_is_empty(void) { return false; }

HoldResult file_hold(const char* path, HoldMode mode, HeldFile* f, std::string* why) {
  f->handle = -1;
  if (os_fault_hit(OS_STEP_OPEN, nullptr)) {
    *why = "cannot open it (a test fault)";
    return HOLD_FAILED;
  }
  // The filter opens the file it records into with no sharing, so any open
  // here fails while it holds it; repair in turn shares with no one.
  DWORD access = mode == HOLD_EXCLUSIVE ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  DWORD share = mode == HOLD_EXCLUSIVE ? 0
                : mode == HOLD_SHARED  ? FILE_SHARE_READ
                                       : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h =
      CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION) {
      *why = "it is being recorded (another program holds it)";
      return HOLD_IN_USE;
    }
    *why = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? "no such file"
           : e == ERROR_ACCESS_DENIED                             ? "access is denied"
                                      : "cannot open it (error " + std::to_string(e) + ")";
    return HOLD_FAILED;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *why = "it is not a regular file";
    return HOLD_FAILED;
  }
  f->handle = (intptr_t)h;
  return HOLD_TAKEN;
}

bool held_length(HeldFile* f, uint64_t* bytes) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx((HANDLE)f->handle, &size)) return false;
  *bytes = (uint64_t)size.QuadPart;
  return true;
}

static bool seek_to(HeldFile* f, uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = (LONGLONG)offset;
  return SetFilePointerEx((HANDLE)f->handle, at, nullptr, FILE_BEGIN) != 0;
}

bool held_read(HeldFile* f, uint64_t offset, void* out, size_t bytes) {
  if (os_fault_hit(OS_STEP_READ, nullptr) || !seek_to(f, offset)) return false;
  uint8_t* p = (uint8_t*)out;
  while (bytes > 0) {
    DWORD piece = bytes > 0x100000 ? 0x100000 : (DWORD)bytes, got = 0;
    if (!ReadFile((HANDLE)f->handle, p, piece, &got, nullptr) || got == 0) return false;
    p += got;
    bytes -= got;
  }
  return true;
}

bool held_write(HeldFile* f, uint64_t offset, const void* in, size_t bytes) {
  bool short_write = false;
  if (os_fault_hit(OS_STEP_WRITE, &short_write)) {
    if (short_write) held_write(f, offset, in, bytes / 2);
    return false;
  }
  if (!seek_to(f, offset)) return false;
  const uint8_t* p = (const uint8_t*)in;
  while (bytes > 0) {
    DWORD piece = bytes > 0x100000 ? 0x100000 : (DWORD)bytes, put = 0;
    if (!WriteFile((HANDLE)f->handle, p, piece, &put, nullptr) || put == 0) return false;
    p += put;
    bytes -= put;
  }
  return true;
}

bool held_cut(HeldFile* f, uint64_t bytes) {
  if (os_fault_hit(OS_STEP_CUT, nullptr)) return false;
  return seek_to(f, bytes) && SetEndOfFile((HANDLE)f->handle) != 0;
}

bool held_sync(HeldFile* f) {
  if (os_fault_hit(OS_STEP_SYNC, nullptr)) return false;
  return FlushFileBuffers((HANDLE)f->handle) != 0;
}

void held_close(HeldFile* f) {
  if (f->handle != -1) CloseHandle((HANDLE)f->handle);
  f->handle = -1;
}

bool file_hold_length(const char* path, HeldFile* f) {
  f->handle = -1;
  // Access 0 asks for nothing but the file's information, which no sharing
  // mode refuses, so the filter's unshared open and this one live together.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return false;
  }
  f->handle = (intptr_t)h;
  return true;
}

// The filter opens with no sharing, so no one can remove or rename the file
// while it records.
bool held_has_name(HeldFile*) { return true; }

uint32_t held_files_allowed(void) { return 0; }

bool held_identity(HeldFile* f, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle((HANDLE)f->handle, &info)) return false;
  *id = FileIdentity{true, (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                     info.dwVolumeSerialNumber,
                     ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow};
  return true;
}

// A file the filter records into cannot be renamed while it records, so it
// is where its name says; after its close the name is what the tool goes by.
bool held_path(HeldFile*, std::string*) { return false; }

// A FILETIME (100 ns steps since 1601) as milliseconds since 1970.
static int64_t filetime_ms(const FILETIME& f) {
  uint64_t steps = (uint64_t)f.dwHighDateTime << 32 | f.dwLowDateTime;
  return (int64_t)(steps / 10000) - 11644473600000LL;
}

FileTimes file_times(const char* path) {
  FileTimes t{};
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a)) return t;
  t.has_modified = true;
  t.modified_ms = filetime_ms(a.ftLastWriteTime);
  t.has_birth = true;
  t.birth_ms = filetime_ms(a.ftCreationTime);
  return t;
}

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
