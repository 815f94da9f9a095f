// The POSIX kernel stand-in's handles and files (win_kernel.h; libkernel32).
//
// Every HANDLE points to a KernelObject (kernel_internal.h); CloseHandle
// closes each kind. Files keep Windows' exclusive-open rule. Calls that can
// fail pass through the fault table that only tests arm (kernel_faults.h).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/kernel_internal.h"
#include "platform/win_kernel.h"

std::atomic<int32_t> g_live_handles{0};

static pthread_mutex_t g_files_lock = PTHREAD_MUTEX_INITIALIZER;
static KernelObject* g_open_files;  // every open file handle, for the sharing rule

KernelObject* object_new(ObjectKind kind) {
  KernelObject* o = (KernelObject*)calloc(1, sizeof(KernelObject));
  if (!o) return nullptr;
  o->kind = kind;
  o->fd = -1;
  pthread_mutex_init(&o->lock, nullptr);
  // Timed waits measure their deadline on the monotonic clock; the condition
  // must use the same clock, or every finite wait times out at once.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&o->cond, &attr);
  pthread_condattr_destroy(&attr);
  g_live_handles.fetch_add(1);
  return o;
}

void object_free(KernelObject* o) {
  pthread_cond_destroy(&o->cond);
  pthread_mutex_destroy(&o->lock);
  free(o);
}

// A thread object is held by its handle and by the running thread; the
// last to let go frees it.
void thread_release(KernelObject* o) {
  pthread_mutex_lock(&o->lock);
  int left = --o->refs;
  pthread_mutex_unlock(&o->lock);
  if (left == 0) object_free(o);
}

KernelObject* as_object(HANDLE h, ObjectKind kind) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  KernelObject* o = (KernelObject*)h;
  return o->kind == kind ? o : nullptr;
}

// Under g_files_lock: true when another open handle of this process has the
// same file.
static bool file_is_open_here(dev_t dev, ino_t ino) {
  for (KernelObject* f = g_open_files; f; f = f->next_file)
    if (f->dev == dev && f->ino == ino) return true;
  return false;
}

// Opens without truncating, checks that nobody else has the file, and only
// then truncates: a refused open never touches the other writer's bytes.
// Only files and devices are taken. The open does not block: on a FIFO with
// no reader it fails at once (a blocking open would wait for a reader for
// ever), as an open on a Windows pipe name fails at once when no server
// waits; a FIFO with a reader is opened, then refused with the other kinds.
// Writes block again, as Windows' do.
KERNEL_API HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                                     LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  if (fault_hit(KCALL_CREATE_FILE, nullptr)) return INVALID_HANDLE_VALUE;
  if (name == nullptr || name[0] == 0 || access != GENERIC_WRITE || disposition != CREATE_ALWAYS)
    return INVALID_HANDLE_VALUE;
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st;
  int flags = -1;
  if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) ||
      (flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  pthread_mutex_lock(&g_files_lock);
  bool refused = false;
  if (share_mode == 0) {
    // Within the process by device and inode, across processes by an
    // advisory lock that lives as long as the descriptor.
    refused = file_is_open_here(st.st_dev, st.st_ino) ||
              (S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0);
  }
  if (!refused && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) refused = true;
  KernelObject* o = refused ? nullptr : object_new(OBJ_FILE);
  if (o) {
    o->fd = fd;
    o->dev = st.st_dev;
    o->ino = st.st_ino;
    o->next_file = g_open_files;
    g_open_files = o;
  }
  pthread_mutex_unlock(&g_files_lock);
  if (!o) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return o;
}

// Writes every byte unless an error stops it; short writes and EINTR are retried.
KERNEL_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                                 LPOVERLAPPED) {
  if (written) *written = 0;
  fault_on_write(file, bytes);
  KernelObject* o = as_object(file, OBJ_FILE);
  KernelFaultMode mode;
  if (fault_hit(KCALL_WRITE_FILE, &mode)) {
    if (mode == KFAULT_FAIL) return FALSE;
    if (mode == KFAULT_ZERO_WRITE) return o != nullptr;
    bytes /= 2;
  }
  if (!o) return FALSE;
  const char* p = (const char*)buffer;
  DWORD done = 0;
  while (done < bytes) {
    ssize_t n = write(o->fd, p + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (DWORD)n;
  }
  if (written) *written = done;
  return done == bytes;
}

KERNEL_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distance_high,
                                       DWORD method) {
  if (fault_hit(KCALL_SET_FILE_POINTER, nullptr)) return INVALID_SET_FILE_POINTER;
  KernelObject* o = as_object(file, OBJ_FILE);
  if (!o) return INVALID_SET_FILE_POINTER;
  // With a high part the distance is 64-bit; without, the low part is signed.
  int64_t offset = distance_high
                       ? (int64_t)(((uint64_t)(uint32_t)*distance_high << 32) | (uint32_t)distance)
                       : (int64_t)distance;
  int whence = method == FILE_BEGIN     ? SEEK_SET
               : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END     ? SEEK_END
                                        : -1;
  if (whence < 0) return INVALID_SET_FILE_POINTER;
  off_t at = lseek(o->fd, (off_t)offset, whence);
  if (at < 0) return INVALID_SET_FILE_POINTER;
  if (distance_high) *distance_high = (LONG)((uint64_t)at >> 32);
  return (DWORD)(uint64_t)at;
}

// Like Windows, removes files only: a device name such as /dev/full is refused.
KERNEL_API BOOL WINAPI DeleteFileA(LPCSTR name) {
  struct stat st;
  if (name == nullptr || lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
  return unlink(name) == 0;
}

// Unlists the file handle `o`, closes its descriptor (which drops its
// advisory lock too) and frees it.
static void file_close(KernelObject* o) {
  pthread_mutex_lock(&g_files_lock);
  for (KernelObject** p = &g_open_files; *p; p = &(*p)->next_file)
    if (*p == o) {
      *p = o->next_file;
      break;
    }
  pthread_mutex_unlock(&g_files_lock);
  close(o->fd);
  object_free(o);
}

KERNEL_API BOOL WINAPI CloseHandle(HANDLE object) {
  if (object == nullptr || object == INVALID_HANDLE_VALUE) return FALSE;
  KernelObject* o = (KernelObject*)object;
  switch (o->kind) {
    case OBJ_FILE:
      file_close(o);
      break;
    case OBJ_EVENT:
      object_free(o);
      break;
    case OBJ_THREAD:
      thread_release(o);
      break;
    default:
      return FALSE;
  }
  g_live_handles.fetch_sub(1);
  return TRUE;
}

// For tests (kernel_faults.h).
KERNEL_API int32_t kernel_live_handles(void) { return g_live_handles.load(); }
