// The progress bar, the level meter and the plain progress lines.
#include "tools/zrn-host/cli/progress.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#define BAR_CELLS 16
#define METER_CELLS 10
#define METER_FLOOR_DB -48.0

void progress_begin(Progress* p, bool terminal, int columns, double total_seconds) {
  p->terminal = terminal;
  p->columns = columns > 8 ? columns : 8;
  p->total_seconds = total_seconds;
  p->tenths_printed = 0;
  p->lost_shown = 0;
  p->drawn = 0;
  p->quiet = false;
}

static double fraction_done(const Progress* p, double mixed_seconds) {
  double f = p->total_seconds > 0 ? mixed_seconds / p->total_seconds : 1.0;
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

// "mm:ss.s"
static void clock_text(double seconds, char* out, size_t size) {
  long tenths = lround(seconds * 10);
  snprintf(out, size, "%02ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
}

// One channel's meter: cells lit from METER_FLOOR_DB up to the peak, and the
// peak in dB; "CLIP" once the mix went beyond full scale.
static int meter_text(double peak, char* out, size_t size) {
  double db = peak > 0 ? 20.0 * log10(peak) : -INFINITY;
  int lit = db <= METER_FLOOR_DB ? 0 : (int)lround((1.0 - db / METER_FLOOR_DB) * METER_CELLS);
  if (lit > METER_CELLS) lit = METER_CELLS;
  char cells[METER_CELLS + 1];
  for (int i = 0; i < METER_CELLS; i++) cells[i] = i < lit ? '|' : '.';
  cells[METER_CELLS] = 0;
  if (peak > 1.0) return snprintf(out, size, "[%s] CLIP ", cells);
  if (db <= -99.9) return snprintf(out, size, "[%s]  -inf", cells);
  return snprintf(out, size, "[%s] %5.1f", cells, db);
}

void progress_show(Progress* p, double mixed_seconds, const double* peak, uint32_t channels,
                   uint64_t lost) {
  if (p->quiet) return;
  double done = fraction_done(p, mixed_seconds);
  if (!p->terminal) {
    if (lost > 0 && p->lost_shown == 0)
      fprintf(stderr, "progress: frames are being lost at %.2f s (%llu so far)\n", mixed_seconds,
              (unsigned long long)lost);
    p->lost_shown = lost;
    int tenths = (int)floor(done * 10 + 1e-9);
    if (tenths > p->tenths_printed && tenths < 10) {
      p->tenths_printed = tenths;
      fprintf(stderr, "progress: %d%% %.2f/%.2f s", tenths * 10, mixed_seconds, p->total_seconds);
      if (lost) fprintf(stderr, ", %llu frames lost", (unsigned long long)lost);
      fputc('\n', stderr);
    }
    return;
  }
  char bar[BAR_CELLS + 1];
  int filled = (int)(done * BAR_CELLS);
  for (int i = 0; i < BAR_CELLS; i++) bar[i] = i < filled ? '#' : '-';
  bar[BAR_CELLS] = 0;
  char mixed[48], total[48];
  clock_text(mixed_seconds, mixed, sizeof mixed);
  clock_text(p->total_seconds, total, sizeof total);
  char lost_text[48] = "";
  if (lost) snprintf(lost_text, sizeof lost_text, " LOST %llu", (unsigned long long)lost);
  char meters[96] = "";
  size_t used = 0;
  for (uint32_t c = 0; c < channels && c < 2; c++) {
    int n =
        snprintf(meters + used, sizeof meters - used, " %s", channels == 2 ? (c ? "R" : "L") : "");
    used += n > 0 ? (size_t)n : 0;
    n = meter_text(peak[c], meters + used, sizeof meters - used);
    used += n > 0 ? (size_t)n : 0;
    if (used >= sizeof meters) break;
  }
  // One column stays free, so that the line never wraps and \r redraws it in
  // place. What does not fit goes in this order: the meters, then the bar;
  // the time and the losses stay.
  int room = p->columns - 1;
  char line[256];
  int n = snprintf(line, sizeof line, "[%s] %s/%s%s%s", bar, mixed, total, lost_text, meters);
  if (n > room) n = snprintf(line, sizeof line, "[%s] %s/%s%s", bar, mixed, total, lost_text);
  if (n > room) n = snprintf(line, sizeof line, "%s/%s%s", mixed, total, lost_text);
  int width = n < 0 ? 0 : n >= (int)sizeof line ? (int)sizeof line - 1 : n;
  if (width > room) width = room;
  // Spaces over what a longer earlier line left.
  int pad = p->drawn > width ? p->drawn - width : 0;
  fprintf(stderr, "\r%.*s%*s", width, line, pad, "");
  if (pad) fprintf(stderr, "\r%.*s", width, line);
  p->drawn = width;
  fflush(stderr);
}

void progress_end(Progress* p, double mixed_seconds, bool interrupted) {
  if (p->quiet) {
    if (interrupted) fputs("interrupted: closing every driver\n", stderr);
    return;
  }
  if (p->terminal) {
    fputc('\n', stderr);
  } else {
    // A mix that ended short without a signal (a stalled file) says so
    // rather than 100%.
    bool whole = mixed_seconds >= p->total_seconds - 0.0005;
    fprintf(stderr, "progress: %s %.2f/%.2f s\n",
            interrupted ? "interrupted at"
            : whole     ? "100%"
                        : "ended at",
            mixed_seconds, p->total_seconds);
  }
  if (interrupted && p->terminal) fputs("interrupted: closing every driver\n", stderr);
}
