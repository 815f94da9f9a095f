// Naming the causes of lost frames.
#include "tools/zrn-host/record/losses.h"

#include <stdarg.h>

#include "host/zrn32.h"
#include "tools/zrn-host/filter_facts.h"
#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/record/printed.h"

// Adds "FILE: what: why" to `lines`, formatted as printf does.
static void say(std::vector<std::string>* lines, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The format attribute sits on the separate declaration above because GCC does not take one after
// the parameter list of a definition. With it the compiler checks each call against its format,
// hence the casts of 64-bit counts to unsigned long long for %llu.
static void say(std::vector<std::string>* lines, const char* format, ...) {
  va_list args;
  va_start(args, format);
  lines->push_back(vprinted(format, args));
  va_end(args);
}

// Works by taking shares off `lost`: the cut's first, then the overflow's, and what is left goes
// to the header's limit or a failed write. Each step relies on the one before having lowered
// `lost`, so their order matters.
std::string name_losses(const std::string& file, const PartWatch& w, const char* speed_text,
                        std::vector<std::string>* lines) {
  // Held at 0 when the file has more frames than were mixed, since the unsigned subtraction would
  // wrap to a huge loss.
  uint64_t lost = w.frames_mixed > w.frames_recorded ? w.frames_mixed - w.frames_recorded : 0;
  if (lost == 0 && !w.gate_stalled) return "none";
  const char* name = file.c_str();
  if (w.file_gone) {
    std::string what = w.folder_gone.empty() ? "the file" : "its folder '" + w.folder_gone + "'";
    std::string held =
        w.removed_frames ? ", holding " + std::to_string(w.removed_frames) + " frames" : "";
    say(lines, "%s: %llu frames lost: %s was removed during the recording%s%s%s", name,
        (unsigned long long)lost, what.c_str(), held.c_str(),
        w.replaced ? "; the file now at its name is another" : "",
        w.gate_stalled ? "; the mix was ended" : "");
    return w.folder_gone.empty() ? "file removed" : "folder removed";
  }
  // The watch sees the writer's place only at its looks: what the file
  // lacks beyond the overflow seen is the cut's too.
  uint64_t seen_overflow = w.overflow_frames < lost ? w.overflow_frames : lost;
  uint64_t cut = w.cut_frames < lost ? w.cut_frames : lost;
  // With 1000 lost, 200 seen overflowing and 500 counted as cut, the cut is raised to 800 and 200
  // stay for the causes below. With 900 counted as cut it stays 900.
  if (w.cut_frames && lost - seen_overflow > cut) cut = lost - seen_overflow;
  std::string causes;
  if (cut) {
    say(lines,
        "%s: %llu frames lost: the file was cut short during the recording by another program "
        "(to %llu bytes)%s",
        name, (unsigned long long)cut, (unsigned long long)w.cut_bytes,
        w.zeroed_frames ? ", and the filter wrote on past the cut, leaving zeros" : "");
    causes = "file cut";
    lost -= cut;
    if (lost == 0 && !w.gate_stalled) return causes;
  }
  std::string why_stopped = why_file_stopped(file, w.file_bytes);
  // A file no longer than its header counts as 0 frames, as the subtraction would wrap. For a
  // longer one `frame_bytes` must not be 0; a partial last frame is rounded away.
  uint64_t frames_held =
      w.file_bytes > WAVE_HEADER_BYTES ? (w.file_bytes - WAVE_HEADER_BYTES) / w.frame_bytes : 0;
  bool at_limit = frames_held >= w.limit_frames;
  // With `lost` at 0 only a gate stall gets this far, because both earlier returns take the other
  // cases.
  if (lost == 0 && why_stopped.empty() && !at_limit) {
    // The file holds every frame mixed: no write failed. The gate ended the
    // mix because no file of the take grew for its stall time.
    std::string unmixed = w.frames_unmixed ? "; the take is " + std::to_string(w.frames_unmixed) +
                                                 " frames short of its length, not mixed"
                                           : "";
    say(lines,
        "%s: the mix was ended with %llu frames in the file%s: the disk took no data for %u s%s",
        name, (unsigned long long)w.frames_mixed, cut ? "" : ", every one recorded",
        ZRN_GATE_STALL_MS / 1000u, unmixed.c_str());
    return causes.empty() ? "disk stalled" : causes + ", disk stalled";
  }
  // The limit wins over a failed write, so a file that is full by its header is not also reported
  // as a failure.
  bool write_failed = !at_limit && (w.stopped_growing || w.gate_stalled || !why_stopped.empty());
  // The live count is a lower bound. With 500 lost and 120 seen dropped, a failed write or the
  // limit leaves 380 for `rest`; with neither, no other cause remains and all 500 are overflow.
  uint64_t overflow =
      write_failed || at_limit ? (w.overflow_frames < lost ? w.overflow_frames : lost) : lost;
  if (overflow && w.process_stopped) {
    // The mix caught up at once with what came due while nothing ran: the
    // speed asked is not what overran the ring.
    say(lines,
        "%s: %llu frames dropped: the ring overflowed (the process did not run for a while, "
        "stopped or starved, and the mix then caught up faster than the writer drains it; "
        "--speed max drops nothing)",
        name, (unsigned long long)overflow);
    causes += causes.empty() ? "ring overflow" : ", ring overflow";
  } else if (overflow) {
    say(lines,
        "%s: %llu frames dropped: the ring overflowed (mixing at x%s ran faster than "
        "the writer drains it; --speed max drops nothing)",
        name, (unsigned long long)overflow, speed_text);
    causes += causes.empty() ? "ring overflow" : ", ring overflow";
  }
  uint64_t rest = lost - overflow;
  if (at_limit && rest) {
    say(lines, "%s: %llu frames lost: the header's limit of %llu frames was reached", name,
        (unsigned long long)rest, (unsigned long long)w.limit_frames);
    // A stalled gate is reported here even when `rest` is 0, and the line then leaves out the
    // count of lost frames.
    causes += causes.empty() ? "header limit" : ", header limit";
  } else if (write_failed && (rest || w.gate_stalled)) {
    std::string count = rest ? std::to_string(rest) + " frames lost: " : "";
    say(lines, "%s: %sthe file stopped growing at %llu frames (a write failed%s%s)%s", name,
        count.c_str(), (unsigned long long)w.frames_recorded, why_stopped.empty() ? "" : ": ",
        why_stopped.c_str(), w.gate_stalled ? "; the mix was ended" : "");
    causes += causes.empty() ? "write failed" : ", write failed";
  }
  return causes.empty() ? "none" : causes;
}
