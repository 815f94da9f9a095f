// Standard input copied to a temporary file, read to its end.
#include "tools/zrn-host/source/stdin_copy.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/wav/wav_check.h"

static void put_le32(FILE* f, long offset, uint64_t v, bool* ok) {
  uint32_t x = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v;
  uint8_t b[4] = {(uint8_t)x, (uint8_t)(x >> 8), (uint8_t)(x >> 16), (uint8_t)(x >> 24)};
  *ok = *ok && fseek(f, offset, SEEK_SET) == 0 && fwrite(b, 1, 4, f) == 4;
}

// A stream kept in a file: a RIFF size of 0 and a data size of 0, which a
// stream's writer leaves for "unknown", become the bytes that followed
// them, so that the file reads to its end (sizes larger than the file, as
// 0xFFFFFFFF, libsndfile already reads as far as the file goes). Other
// files are left as they are.
static bool set_stream_length(const std::string& path, std::string* why) {
  WavFile w = wav_inspect(path.c_str());
  if (!wav_is_riff(w.kind)) return true;
  bool ok = true;
  FILE* f = fopen(path.c_str(), "r+b");
  if (!f) ok = false;
  if (ok && w.fields.riff_size == 0) {
    put_le32(f, 4, w.check.file_bytes - 8, &ok);
    ok = fclose(f) == 0 && ok;
    w = wav_inspect(path.c_str());  // the chunks, walked now to the end
    f = ok ? fopen(path.c_str(), "r+b") : nullptr;
    ok = ok && f;
  }
  for (const RiffChunk& c : w.chunks) {
    if (!ok || memcmp(c.id, "data", 4) || c.size != 0) continue;
    put_le32(f, (long)c.offset + 4, w.check.file_bytes - c.offset - 8, &ok);
    break;
  }
  if (f) ok = fclose(f) == 0 && ok;
  if (!ok) *why = "cannot set the length of the stream kept in " + path;
  return ok;
}

// The temporary file standard input is copied to, for the handler: set
// before the handler is caught, emptied only once the file is gone.
static char g_copy_path[4096];

// The caller's line for a stop signal during the copy; set before the
// handler is caught, read only by the handler.
static char g_stop_line[1024];
static size_t g_stop_line_bytes;

void stdin_copy_set_stop_line(const char* line) {
  size_t n = strlen(line);
  if (n > sizeof g_stop_line) n = sizeof g_stop_line;
  memcpy(g_stop_line, line, n);
  g_stop_line_bytes = n;
}

// Signal handler from the copy's creation until its removal: a stop signal
// removes the copy, then ends the program as the signal would have.
static void on_signal_while_copying(int signal_number) {
  // The signal may be delivered only once this returns (as under a
  // sanitizer that defers it), so the code it interrupted gets its errno back.
  int saved_errno = errno;
  if (g_copy_path[0]) unlink(g_copy_path);
  // write() is safe in a handler; the line was set before the handler was.
  if (g_stop_line_bytes && write(2, g_stop_line, g_stop_line_bytes) < 0) {
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  errno = saved_errno;
}

void stdin_copy_remove(void) {
  if (g_copy_path[0]) unlink(g_copy_path);
  g_copy_path[0] = 0;
  default_stop_signals();
}

std::string stdin_copy_make(StdinCopyProgressFn progress, void* progress_context,
                            std::string* why) {
  std::string folder = temp_folder(why);
  if (folder.empty()) return "";
  // The handler is caught before the file exists; temp_file_create completes
  // the name in g_copy_path before it creates the file.
  catch_stop_signals(on_signal_while_copying);
  int fd = temp_file_create(folder, "zrn-host-stdin", g_copy_path, sizeof g_copy_path, why);
  if (fd < 0) {
    default_stop_signals();
    return "";
  }
  std::string path = g_copy_path;
  if (progress) progress(progress_context, STDIN_COPY_BEGUN, path.c_str(), 0);
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  bool ok = true, read_failed = false;
  int write_errno = 0;
  for (;;) {
    // Waits for bytes no longer than the progress is told again, so that a
    // stream that pauses is still said to be read.
    struct pollfd in = {0, POLLIN, 0};
    if (progress && poll(&in, 1, STDIN_COPY_WAKE_MS) == 0) {
      progress(progress_context, STDIN_COPY_GOING, path.c_str(), total);
      continue;
    }
    ssize_t got = read(0, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_failed = true;
    if (got <= 0) break;
    for (ssize_t at = 0; ok && at < got;) {
      ssize_t put = write(fd, buffer.data() + at, (size_t)(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        write_errno = put < 0 ? errno : ENOSPC;
        ok = false;
      } else {
        at += put;
      }
    }
    if (!ok) break;
    total += (uint64_t)got;
    if (progress) progress(progress_context, STDIN_COPY_GOING, path.c_str(), total);
  }
  if (close(fd) != 0 && ok) {
    write_errno = errno;
    ok = false;
  }
  // Only a stream that ended is told so, an empty one included; a copy that
  // failed is told as stopped, its reason said by the caller's error line.
  if (progress)
    progress(progress_context, ok && !read_failed ? STDIN_COPY_ENDED : STDIN_COPY_STOPPED,
             path.c_str(), total);
  if (read_failed) {
    ok = false;
    *why = "reading standard input failed";
  } else if (!ok) {
    *why = "cannot keep standard input in " + path + ": " + strerror(write_errno);
  } else if (total == 0) {
    ok = false;
    *why = "standard input is empty";
  }
  if (ok) ok = set_stream_length(path, why);
  if (!ok) {
    stdin_copy_remove();
    return "";
  }
  return path;
}
