// Progress of a recording on standard error: on a terminal a bar redrawn in
// place with the time mixed, the frames lost so far and a level meter, cut to
// the terminal's width; otherwise a plain line at each tenth of the way, at
// most ten, however long or fast the recording, and one when frames are first
// lost.
#pragma once

#include <stdint.h>

struct Progress {
  bool terminal;         // redraw one line in place
  int columns;           // the terminal's width
  double total_seconds;  // audio seconds to mix
  int tenths_printed;    // plain lines printed so far
  uint64_t lost_shown;   // lost frames the last line showed
  int drawn;             // characters of the last bar drawn
  bool quiet;            // --quiet: nothing shown but the line that a signal ended the mix
};

// Main thread, all three. progress_begin clears `quiet`; set it after.
// `peak` is each channel's latest peak magnitude, 1.0 = full scale; above 1.0
// shows as clipping. `lost` counts the frames known to be lost so far, over
// every driver.
void progress_begin(Progress* p, bool terminal, int columns, double total_seconds);
void progress_show(Progress* p, double mixed_seconds, const double* peak, uint32_t channels,
                   uint64_t lost);
// Ends the bar's line, or prints the last plain line.
void progress_end(Progress* p, double mixed_seconds, bool interrupted);
