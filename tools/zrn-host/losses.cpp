// Naming the causes of lost frames.
#include "tools/zrn-host/losses.h"

#include <stdio.h>

#include "tools/zrn-host/host_os.h"

// Splits the frames mixed but not recorded among their causes, prints a line to standard error for
// each cause found and returns a short summary such as "ring overflow, write failed". A removed
// file or folder is the whole answer; otherwise ring overflow takes its share first, and the
// header limit or a failed write gets the rest.
std::string say_losses(const std::string& file, const PartWatch& w, const char* speed_text) {
  uint64_t lost = w.frames_mixed > w.frames_recorded ? w.frames_mixed - w.frames_recorded : 0;
  if (lost == 0 && !w.gate_stalled) return "none";
  const char* name = file.c_str();
  if (w.file_gone) {
    std::string what = w.folder_gone.empty() ? "the file" : "its folder '" + w.folder_gone + "'";
    fprintf(stderr, "zrn-host: %s: %llu frames lost: %s was removed during the recording%s\n", name,
            (unsigned long long)lost, what.c_str(), w.gate_stalled ? "; the mix was ended" : "");
    return w.folder_gone.empty() ? "file removed" : "folder removed";
  }
  std::string why_stopped = why_file_stopped(file, w.file_bytes);
  bool at_limit = w.frames_recorded >= w.limit_frames;
  // Reaching the limit rules out a failed write, so only one of the two can claim the rest.
  bool write_failed = !at_limit && (w.stopped_growing || w.gate_stalled || !why_stopped.empty());
  // With 500 lost and 200 overflow frames, a limit or failed write leaves a rest of 300; with
  // neither, all 500 count as overflow. The cap at lost keeps the unsigned rest from wrapping.
  uint64_t overflow =
      write_failed || at_limit ? (w.overflow_frames < lost ? w.overflow_frames : lost) : lost;
  std::string causes;
  if (overflow) {
    fprintf(stderr,
            "zrn-host: %s: %llu frames dropped: the ring overflowed (mixing at x%s ran faster than "
            "the writer drains it; --speed max drops nothing)\n",
            name, (unsigned long long)overflow, speed_text);
    causes = "ring overflow";
  }
  uint64_t rest = lost - overflow;
  if (at_limit && rest) {
    fprintf(stderr,
            "zrn-host: %s: %llu frames lost: the header's limit of %llu frames was reached\n", name,
            (unsigned long long)rest, (unsigned long long)w.limit_frames);
    causes += causes.empty() ? "header limit" : ", header limit";
  } else if (write_failed && (rest || w.gate_stalled)) {
    std::string count = rest ? std::to_string(rest) + " frames lost: " : "";
    fprintf(
        stderr, "zrn-host: %s: %sthe file stopped growing at %llu frames (a write failed%s%s)%s\n",
        name, count.c_str(), (unsigned long long)w.frames_recorded, why_stopped.empty() ? "" : ": ",
        why_stopped.c_str(), w.gate_stalled ? "; the mix was ended" : "");
    causes += causes.empty() ? "write failed" : ", write failed";
  }
  return causes.empty() ? "none" : causes;
}
