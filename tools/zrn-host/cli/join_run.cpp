// The join as the command line runs it: signals, a progress line, the report.
#include "tools/zrn-host/cli/join_run.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/os/os.h"

// Set by the handler; the join reads it at each block. The join runs on the
// main thread with no other thread of the tool's left (a recording's mixer
// and writers are done by then), so the standard sig_atomic_t is enough.
static volatile sig_atomic_t g_join_stop = 0;

// Signal handler: stops the join; further stop signals are ignored, so that
// the removal of its temporary file runs out.
static void on_join_stop(int signal_number) {
  g_join_stop = signal_number;
  ignore_stop_signals();
}

uint64_t join_wav_limit(void) {
  uint64_t bytes = WAV_MAX_DATA_BYTES;
  const char* test_limit = getenv("ZRN_HOST_TEST_JOIN_LIMIT");
  if (test_limit && *test_limit) {
    unsigned long long v = strtoull(test_limit, nullptr, 10);
    if (v > 0 && v < bytes) bytes = v;
  }
  return bytes;
}

struct JoinProgress {
  const char* out;
  int shown;  // the per cent last drawn; -1 for none
};

// Joining thread (the main one): redraws the line when the per cent moves.
static void show_join_progress(void* context, uint64_t done, uint64_t total) {
  JoinProgress* p = (JoinProgress*)context;
  int percent = total ? (int)(done * 100 / total) : 100;
  if (percent == p->shown) return;
  p->shown = percent;
  fprintf(stderr, "\rjoin: %s: %s %3d%%", report_text(p->out).c_str(),
          2 * done <= total ? "writing" : "verifying", percent);
  fflush(stderr);
}

bool run_join(JoinRequest request, bool quiet, JoinResult* result, int* stop_signal) {
  g_join_stop = 0;
  catch_stop_signals(on_join_stop);
  // For the tests: a Ctrl-C as the join begins, which no timing can place.
  const char* test_stop = getenv("ZRN_HOST_TEST_STOP_JOIN");
  if (test_stop && *test_stop) raise(SIGINT);
  request.stop = &g_join_stop;
  JoinProgress progress{request.out.c_str(), -1};
  bool draw = !quiet && stream_is_terminal(stderr);
  if (draw) {
    request.progress = show_join_progress;
    request.progress_context = &progress;
  }
  bool ok = join_parts(request, result);
  if (draw && progress.shown >= 0) fputs("\r\033[K", stderr);
  *stop_signal = g_join_stop;
  return ok;
}

void print_join_report(const std::string& out, const std::vector<std::string>& parts,
                       const JoinResult& r) {
  if (report_is_json()) {
    ReportJson& j = report_json();
    j["file"] = out;
    j["format"] = join_format_name(r.format);
    j["sample_rate"] = r.sample_rate;
    j["channels"] = r.channels;
    j["bits"] = r.bits;
    j["frames"] = r.frames;
    j["parts"] = ReportJson::array();
    for (size_t i = 0; i < parts.size() && i < r.part_frames.size(); i++)
      j["parts"].push_back({{"file", parts[i]}, {"frames", r.part_frames[i]}});
    return;
  }
  printf("file: %s\n", report_text(out).c_str());
  printf("format: %s\n", join_format_name(r.format));
  printf("sample_rate: %d\nchannels: %d\nbits: %d\n", r.sample_rate, r.channels, r.bits);
  printf("frames: %llu\n", (unsigned long long)r.frames);
  printf("parts: %zu\n", parts.size());
  for (size_t i = 0; i < parts.size() && i < r.part_frames.size(); i++) {
    printf("part_file: %s\n", report_text(parts[i]).c_str());
    printf("part_frames: %llu\n", (unsigned long long)r.part_frames[i]);
  }
}

// "STEM.NNN.EXT" as a recording names its parts: false for another name.
static bool split_part_name(const std::string& given, std::string* take, unsigned long* number) {
  std::string name = std::filesystem::path(given).lexically_normal().string();
  size_t ext = name.rfind('.');
  if (ext == std::string::npos || ext == 0) return false;
  size_t dot = name.rfind('.', ext - 1);
  if (dot == std::string::npos || ext - dot - 1 < 3) return false;
  for (size_t k = dot + 1; k < ext; k++)
    if (name[k] < '0' || name[k] > '9') return false;
  *number = strtoul(name.c_str() + dot + 1, nullptr, 10);
  *take = name.substr(0, dot) + name.substr(ext);
  return true;
}

std::vector<std::string> part_order_notes(const std::vector<std::string>& parts) {
  std::vector<std::string> notes;
  std::string first_take, take;
  unsigned long last = 0, number = 0;
  for (size_t i = 0; i < parts.size(); i++) {
    if (!split_part_name(parts[i], &take, &number)) return {};
    if (i == 0) {
      first_take = take;
    } else if (take != first_take) {
      notes.push_back("join: part " + std::to_string(i + 1) + " '" + parts[i] +
                      "' is of another take than part 1 '" + parts[0] + "'");
    } else if (number == last) {
      // The same name twice, which the join refuses as the same file.
    } else if (number < last) {
      notes.push_back("join: part " + std::to_string(i + 1) + " '" + parts[i] + "' comes after '" +
                      parts[i - 1] + "', out of their numbered order; they are joined as given");
    } else if (number - last > 1) {
      // A gap is most often a part the shell's pattern missed.
      unsigned long between = number - last - 1;
      notes.push_back("join: part " + std::to_string(i + 1) + " '" + parts[i] + "' comes after '" +
                      parts[i - 1] + "' with " + std::to_string(between) + " numbered part" +
                      (between == 1 ? "" : "s") +
                      " between them not given; they are joined as given");
    }
    last = number;
  }
  return notes;
}

// The id of the process whose join temporary `name` is, as
// temp_file_create names it ".NAME.join-PID-XXXXXX.tmp"; 0 for another name.
static long join_temp_pid(const std::string& name) {
  static const char k_end[] = ".tmp";
  const size_t end_len = sizeof k_end - 1, random_len = 6;
  if (name.size() < 1 + end_len + random_len + 8 || name[0] != '.' ||
      name.compare(name.size() - end_len, end_len, k_end) != 0)
    return 0;
  size_t dash = name.size() - end_len - random_len - 1;
  if (name[dash] != '-') return 0;
  size_t digits = dash;
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') digits--;
  static const char k_join[] = ".join-";
  const size_t join_len = sizeof k_join - 1;
  if (digits == dash || digits < join_len + 1 ||
      name.compare(digits - join_len, join_len, k_join) != 0)
    return 0;
  return strtol(name.c_str() + digits, nullptr, 10);
}

std::vector<std::string> stale_join_notes(const std::string& out) {
  namespace fs = std::filesystem;
  std::vector<std::string> notes;
  fs::path folder = fs::path(out).parent_path();
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    long pid = join_temp_pid(name);
    if (pid <= 0 || !process_is_gone(pid)) continue;
    std::error_code size_ec;
    uintmax_t bytes = fs::file_size(it->path(), size_ec);
    std::string shown = folder.empty() ? name : (folder / name).string();
    notes.push_back("join: '" + shown + "'" +
                    (size_ec ? std::string() : " (" + std::to_string(bytes) + " bytes)") +
                    " is left from a join that did not finish (process " + std::to_string(pid) +
                    " is gone); it is no joined file: remove it when it is not wanted");
  }
  return notes;
}

void say_join_warnings(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    say_line("warning", note);
    if (report_is_json()) report_json()["warnings"].push_back(note);
  }
}

void report_join_space(const JoinResult& r) {
  if (!report_is_json() || !r.space_needed) return;
  ReportJson& j = report_json();
  if (j.contains("space_needed_bytes")) return;
  j["space_needed_bytes"] = r.space_needed;
  j["space_free_bytes"] = r.space_free;
}

void print_joined_block(const std::string& out, uint32_t driver, const JoinResult& r,
                        const std::vector<std::string>& parts, const std::vector<bool>& removed) {
  size_t gone = 0;
  for (bool b : removed) gone += b;
  if (report_is_json()) {
    ReportJson& j = report_json();
    // Each part's file entry says where its frames went, and that it is gone.
    if (j.contains("files"))
      for (ReportJson& f : j["files"])
        for (size_t i = 0; i < parts.size(); i++)
          if (f.value("driver", 0u) == driver && f.value("file", std::string()) == parts[i]) {
            f["joined_into"] = out;
            f["removed"] = i < removed.size() && removed[i];
          }
    if (!j.contains("joined")) j["joined"] = ReportJson::array();
    j["joined"].push_back({{"file", out},
                           {"driver", driver},
                           {"format", join_format_name(r.format)},
                           {"frames", r.frames},
                           {"parts", r.part_frames.size()},
                           {"parts_removed", gone}});
    return;
  }
  printf("joined: %s\n", report_text(out).c_str());
  printf("joined_driver: %u\n", driver);
  printf("joined_format: %s\n", join_format_name(r.format));
  printf("joined_frames: %llu\n", (unsigned long long)r.frames);
  printf("joined_parts: %zu\n", r.part_frames.size());
  printf("joined_parts_removed: %zu\n", gone);
}
