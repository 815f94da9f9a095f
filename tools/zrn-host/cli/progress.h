// Progress of a recording on standard error, in one of three styles. On a
// terminal: one line redrawn in place with the time mixed, the frames lost so
// far, each channel's peak of the last second and clipped count, and the
// disk left with the time it lasts, cut to the terminal's width. Otherwise a
// plain line every few seconds and one when frames are first lost. With
// --json: one JSON object per update, a line each, for a program to follow.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/zrn-host/record/mix_look.h"

enum ProgressStyle {
  PROGRESS_STYLE_QUIET,     // --quiet: nothing but the line that a signal ended the mix
  PROGRESS_STYLE_TERMINAL,  // one line redrawn in place
  PROGRESS_STYLE_PLAIN,     // a line every PROGRESS_PLAIN_EVERY seconds
  PROGRESS_STYLE_JSON,      // a JSON line every PROGRESS_JSON_EVERY seconds
};

// Wall-clock seconds between two plain lines, and between two JSON lines.
#define PROGRESS_PLAIN_EVERY 3.0
#define PROGRESS_JSON_EVERY 0.5

struct Progress {
  ProgressStyle style;
  int columns;           // the terminal's width
  double total_seconds;  // audio seconds to mix; 0 until stopped: no bar, no per cent
  bool stop_is_end;      // a stop signal ends the take as asked (--seconds 0): "stopped"
  double next_at;        // wall-clock seconds of the next plain or JSON line
  uint64_t lost_shown;   // lost frames the last plain line showed
  int drawn;             // characters of the last terminal line drawn
};

// Main thread, all of them.
void progress_begin(Progress* p, ProgressStyle style, int columns, double total_seconds);
// `wall_seconds`: the wall clock since the mix began, which paces the plain
// and JSON lines.
void progress_show(Progress* p, const ProgressLook* look, double wall_seconds);
// On a terminal: wipes the line drawn, so that a message can be said on it;
// the next look draws it again.
void progress_clear(Progress* p);
// Ends the terminal's line, or prints the last plain or JSON line.
void progress_end(Progress* p, const ProgressLook* look, bool interrupted);

// The terminal's line for `look`, at most `p->columns` - 1 characters, so
// that it never wraps: what does not fit goes in this order: the level
// meters, the bar, the disk left, the clipped counts, the peaks; the time and
// the frames lost stay.
std::string progress_line(const Progress* p, const ProgressLook* look);
