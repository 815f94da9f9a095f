// What a recording lost, and why: one line per file and cause, as
// "FILE: what: why", for the command line to say on standard error.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// What was seen of one part file, during the mix and after the close.
struct PartWatch {
  uint64_t frames_mixed;     // into this file, the trimmed tail not counted
  uint64_t frames_recorded;  // whole frames the file holds after the close
  uint64_t file_bytes;       // after the close
  uint32_t frame_bytes;
  uint64_t overflow_frames;  // at least this many seen dropped by a full ring, live
  bool stopped_growing;      // bytes waited while the file did not grow (live, or the gate)
  bool gate_stalled;         // the gate ended the mix on this file
  uint64_t frames_unmixed;   // with it: the take's frames not mixed (0 with no length)
  bool process_stopped;      // the process did not run for a while (SIGSTOP, starved)
  uint64_t limit_frames;     // what the header can count
  bool file_gone;            // after the close no file holds the name
  uint64_t removed_frames;   // with it: the frames the file held when it was last seen
  bool replaced;             // with it: another file has its name now
  std::string folder_gone;   // with it: its folder, when that went away too
  uint64_t cut_frames;       // zeros left by another program's cut, not in frames_recorded
  uint64_t cut_bytes;        // with them: the length it was cut to
  uint64_t zeroed_frames;    // with them: those of the file's frames that are the cut's zeros
};

// Names the causes of `w`'s lost frames, adds one line for each to `lines`
// and returns them for the report's "loss:" line ("none" when nothing was lost).
// A file removed while it was recorded (or its folder) is that one cause:
// nothing else can be seen of it. Otherwise, where the system tells why a
// write failed (disk full, file size limit), the line says it; the file's
// frames are split between the causes seen in the order they happen:
// overflow, then a failed write or the header's limit. An overflow after the
// process did not run for a while is the catch-up's, not the speed's. Each cause is said
// once. A mix the gate ended on a file that holds every frame mixed, with no
// reason a write could not land, lost nothing: the disk took no data for the
// gate's stall time, and the line says the mix was ended short of the take's
// length ("disk stalled").
std::string name_losses(const std::string& file, const PartWatch& w, const char* speed_text,
                        std::vector<std::string>* lines);
