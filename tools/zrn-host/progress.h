// Progress of a recording on standard error: on a terminal a bar redrawn in
// place with the time mixed and a level meter; otherwise a plain line at each
// tenth of the way, at most ten, however long or fast the recording.
#pragma once

#include <stdint.h>

struct Progress {
  bool terminal;         // redraw one line in place
  double total_seconds;  // audio seconds to mix
  int tenths_printed;    // plain lines printed so far
};

// Main thread, all three. `peak` is each channel's latest peak magnitude,
// 1.0 = full scale; above 1.0 shows as clipping.
void progress_begin(Progress* p, bool terminal, double total_seconds);
void progress_show(Progress* p, double mixed_seconds, const double* peak, uint32_t channels);
// Ends the bar's line, or prints the last plain line.
void progress_end(Progress* p, double mixed_seconds, bool interrupted);
