// The OS shim (os/os.h) on POSIX systems.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "tools/zrn-host/filter_facts.h"
#include "tools/zrn-host/os/os.h"

bool stream_is_terminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

int terminal_columns(FILE* stream) {
  struct winsize w {};
  if (ioctl(fileno(stream), TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  return 80;
}

std::string program_file(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0 ? argv0 : ".", ec);
  return self.string();
}

std::string program_folder(const char* argv0) {
  return std::filesystem::path(program_file(argv0)).parent_path().string();
}

std::string library_file_of(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return "";
  return info.dli_fname;
}

void guard_standard_streams(void) {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

static const int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

void catch_stop_signals(void (*handler)(int)) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (int s : k_stop_signals) signal(s, handler);
}

void ignore_stop_signals(void) {
  for (int s : k_stop_signals) signal(s, SIG_IGN);
}

void default_stop_signals(void) {
  for (int s : k_stop_signals) signal(s, SIG_DFL);
}

void hold_stop_signals(bool held) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : k_stop_signals) sigaddset(&set, s);
  pthread_sigmask(held ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// clock_gettime is safe in a handler.
int64_t monotonic_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void end_now_by_signal(int signal_number, const char* line, size_t bytes) {
  // write() and raise() are safe in a handler; the signal is blocked while
  // its handler runs, so it is unblocked for the default to take it.
  if (bytes && write(2, line, bytes) < 0) {
  }
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

static std::string folder_of(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

uint64_t disk_free_bytes(const std::string& path) {
  struct statvfs vfs;
  if (statvfs(folder_of(path).c_str(), &vfs) != 0) return os_fault_disk_free(UINT64_MAX);
  return os_fault_disk_free((uint64_t)vfs.f_bavail * vfs.f_frsize);
}

bool process_is_gone(long pid) {
  // EPERM: it runs under another user.
  return pid > 0 && kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

std::string why_not_writable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return "a folder of that name is in the way";
  std::string folder = folder_of(path);
  if (stat(folder.c_str(), &st) != 0 && errno == ENOENT)
    return "folder '" + folder + "' does not exist (any more)";
  if (access(folder.c_str(), W_OK) != 0)
    return "folder '" + folder + "' is not writable (" + strerror(errno) + ")";
  // Never blocks on a pipe, never truncates, never creates.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno != ENOENT) return strerror(errno);
  if (fd >= 0) {
    // The filter holds this lock on every file it records into.
    bool in_use = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    if (in_use) return "it is in use by another recording";
  }
  if (disk_free_bytes(path) == 0) return "no space left on the disk";
  return "";
}

bool file_being_recorded(const std::string& path) {
  // Reads nothing and never blocks; a shared lock is refused only by the
  // exclusive one the filter holds.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool in_use = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return in_use;
}

std::string why_file_stopped(const std::string& path, uint64_t bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      bytes + FILTER_PIECE_BYTES > (uint64_t)limit.rlim_cur)
    return "the file size limit of " + std::to_string((uint64_t)limit.rlim_cur) +
           " bytes is reached";
  // Less than one of the writer's pieces free: the next write could not land.
  if (disk_free_bytes(path) < FILTER_PIECE_BYTES) return "no space left on the disk";
  return "";
}

bool file_hole(const std::string& path, uint64_t* start, uint64_t* end) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  off_t hole = fstat(fd, &st) == 0 ? lseek(fd, 0, SEEK_HOLE) : -1;
  bool found = hole >= 0 && hole < st.st_size;
  if (found) {
    off_t data = lseek(fd, hole, SEEK_DATA);
    *start = (uint64_t)hole;
    *end = data > hole ? (uint64_t)data : (uint64_t)st.st_size;
  }
  close(fd);
  return found;
}

bool file_sync(FILE* stream) { return fflush(stream) == 0 && fsync(fileno(stream)) == 0; }

void file_start_writeback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

std::string temp_folder(std::string* why) {
  const char* given = getenv("TMPDIR");
  if (!given || !*given) return "/tmp";
  struct stat st;
  if (stat(given, &st) != 0) {
    *why = std::string("TMPDIR '") + given + "' cannot be used: " + strerror(errno);
    return "";
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = std::string("TMPDIR '") + given + "' is not a folder";
    return "";
  }
  if (access(given, W_OK | X_OK) != 0) {
    *why = std::string("TMPDIR '") + given + "' is not writable (" + strerror(errno) + ")";
    return "";
  }
  return given;
}

int temp_file_create(const std::string& folder, const char* prefix, char* path, size_t size,
                     std::string* why) {
  std::string name = folder + "/" + prefix + "-" + std::to_string((long)getpid()) + "-XXXXXX.tmp";
  if (name.size() >= size) {
    path[0] = 0;
    *why = "the temporary folder's name is too long: " + folder;
    return -1;
  }
  memcpy(path, name.c_str(), name.size() + 1);
  // mkstemps makes the file 0600 whatever the umask, and never opens one that exists.
  int fd = mkstemps(path, 4);
  if (fd < 0) {
    *why = "cannot make a temporary file in " + folder + ": " + strerror(errno);
    path[0] = 0;
    return -1;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

bool standard_input_is_empty(void) {
  struct stat st;
  if (fstat(0, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return lseek(0, 0, SEEK_CUR) >= st.st_size;
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return false;
  struct pollfd p = {0, POLLIN, 0};
  while (poll(&p, 1, -1) < 0)
    if (errno != EINTR) return false;
  // The end with nothing before it: hung up, nothing to read.
  int waiting = 0;
  return (p.revents & POLLHUP) && ioctl(0, FIONREAD, &waiting) == 0 && waiting == 0;
}

HoldResult file_hold(const char* path, HoldMode mode, HeldFile* f, std::string* why) {
  f->handle = -1;
  if (os_fault_hit(OS_STEP_OPEN, nullptr)) {
    *why = "cannot open it (a test fault)";
    // As a system out of descriptors fails it: the step's, not the file's.
    errno = EMFILE;
    return HOLD_FAILED;
  }
  int flags = (mode == HOLD_EXCLUSIVE ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open(path, flags);
  if (fd < 0) {
    // errno stays the open's, for a caller that tells a missing file from
    // a system out of descriptors.
    int error = errno;
    *why = strerror(error);
    errno = error;
    return HOLD_FAILED;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
    close(fd);
    errno = 0;
    return HOLD_FAILED;
  }
  // The filter takes this lock, exclusive, on every file it records into,
  // for as long as it holds the file.
  if (mode != HOLD_READ && flock(fd, (mode == HOLD_EXCLUSIVE ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    bool in_use = errno == EWOULDBLOCK;
    *why = in_use ? "it is being recorded (another program holds it)" : strerror(errno);
    close(fd);
    return in_use ? HOLD_IN_USE : HOLD_FAILED;
  }
  f->handle = fd;
  return HOLD_TAKEN;
}

bool held_length(HeldFile* f, uint64_t* bytes) {
  struct stat st;
  if (fstat((int)f->handle, &st) != 0) return false;
  *bytes = (uint64_t)st.st_size;
  return true;
}

// All `bytes` at `offset` through pread or pwrite, retrying short transfers
// and EINTR; false at the end of the file or on an error.
static bool transfer_all(HeldFile* f, uint64_t offset, uint8_t* p, size_t bytes, bool write) {
  while (bytes > 0) {
    ssize_t n = write ? pwrite((int)f->handle, p, bytes, (off_t)offset)
                      : pread((int)f->handle, p, bytes, (off_t)offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += (uint64_t)n;
    bytes -= (size_t)n;
  }
  return true;
}

bool held_read(HeldFile* f, uint64_t offset, void* out, size_t bytes) {
  if (os_fault_hit(OS_STEP_READ, nullptr)) return false;
  return transfer_all(f, offset, (uint8_t*)out, bytes, false);
}

bool held_write(HeldFile* f, uint64_t offset, const void* in, size_t bytes) {
  bool short_write = false;
  if (os_fault_hit(OS_STEP_WRITE, &short_write)) {
    if (short_write) held_write(f, offset, in, bytes / 2);
    return false;
  }
  return transfer_all(f, offset, (uint8_t*)in, bytes, true);  // pwrite only reads it
}

bool held_cut(HeldFile* f, uint64_t bytes) {
  if (os_fault_hit(OS_STEP_CUT, nullptr)) return false;
  return ftruncate((int)f->handle, (off_t)bytes) == 0;
}

bool held_sync(HeldFile* f) {
  if (os_fault_hit(OS_STEP_SYNC, nullptr)) return false;
  return fsync((int)f->handle) == 0;
}

void held_close(HeldFile* f) {
  if (f->handle >= 0) close((int)f->handle);
  f->handle = -1;
}

bool file_hold_length(const char* path, HeldFile* f) {
  f->handle = -1;
  // A path descriptor needs no read permission on the file (a --force
  // recording over a write-only one) and opens nothing a device could see.
  int fd = open(path, O_PATH | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  f->handle = fd;
  return true;
}

bool held_has_name(HeldFile* f) {
  struct stat st;
  return fstat((int)f->handle, &st) != 0 || st.st_nlink > 0;
}

uint32_t held_files_allowed(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  if (limit.rlim_cur <= 256) return 0;
  uint64_t half = (limit.rlim_cur - 128) / 2;
  return half > 1000000 ? 1000000u : (uint32_t)half;
}

bool held_identity(HeldFile* f, FileIdentity* id) {
  struct stat st;
  if (fstat((int)f->handle, &st) != 0) return false;
  *id = FileIdentity{true, S_ISLNK(st.st_mode), (uint64_t)st.st_dev, (uint64_t)st.st_ino};
  return true;
}

bool held_path(HeldFile* f, std::string* path) {
  if (!held_has_name(f)) return false;
  // Linux names every open descriptor's file here, where it is now.
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", (int)f->handle);
  ssize_t n = readlink(link, target, sizeof target);
  if (n <= 0 || (size_t)n >= sizeof target || target[0] != '/') return false;
  path->assign(target, (size_t)n);
  return true;
}

FileTimes file_times(const char* path) {
  FileTimes t{};
  struct stat st;
  if (stat(path, &st) == 0) {
    t.has_modified = true;
    t.modified_ms = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
  }
#if defined(__linux__) && defined(STATX_BTIME)
  struct statx sx;
  if (statx(AT_FDCWD, path, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    t.has_birth = true;
    t.birth_ms = (int64_t)sx.stx_btime.tv_sec * 1000 + sx.stx_btime.tv_nsec / 1000000;
  }
#endif
  return t;
}

FileIdentity file_identity(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return FileIdentity{};
  return FileIdentity{true, S_ISLNK(st.st_mode), (uint64_t)st.st_dev, (uint64_t)st.st_ino};
}

std::string create_new_file(const std::string& path, FileIdentity* made) {
  // O_EXCL with O_CREAT refuses any name that exists, a link (even a broken
  // one) included; O_NOFOLLOW says so where O_EXCL alone might not.
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno == EEXIST || errno == ELOOP ? "exists" : strerror(errno);
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) *made = FileIdentity{true, false, (uint64_t)st.st_dev, (uint64_t)st.st_ino};
  close(fd);
  return ok ? "" : strerror(errno);
}

std::string special_file_kind(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return "";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}
