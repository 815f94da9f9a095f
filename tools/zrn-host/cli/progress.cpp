// The progress line on a terminal, the plain progress lines and the JSON
// progress lines.
#include "tools/zrn-host/cli/progress.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>

#define BAR_CELLS 10
#define METER_CELLS 10
#define METER_FLOOR_DB -48.0

void progress_begin(Progress* p, ProgressStyle style, int columns, double total_seconds) {
  p->style = style;
  p->columns = columns > 8 ? columns : 8;
  p->total_seconds = total_seconds;
  // The first JSON line comes at the first look; the first plain one only
  // after the interval, since the start line has just been said.
  p->next_at = style == PROGRESS_STYLE_PLAIN ? PROGRESS_PLAIN_EVERY : 0;
  p->lost_shown = 0;
  p->drawn = 0;
  p->stop_is_end = false;
}

// A plain line's time mixed, and of how much when the whole is known.
static std::string plain_time(const Progress* p, double seconds) {
  char text[64];
  if (p->total_seconds > 0)
    snprintf(text, sizeof text, "%.2f/%.2f s", seconds, p->total_seconds);
  else
    snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

static double fraction_done(const Progress* p, double mixed_seconds) {
  double f = p->total_seconds > 0 ? mixed_seconds / p->total_seconds : 1.0;
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

static std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string printed(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(text);
}

// "mm:ss.s"
static std::string clock_text(double seconds) {
  long tenths = lround(seconds * 10);
  return printed("%02ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
}

static double db_of(double peak) { return peak > 0 ? 20.0 * log10(peak) : -INFINITY; }

// "-6.0", "1.9" above full scale, "-inf" for silence.
static std::string db_text(double peak) {
  double db = db_of(peak);
  if (db <= -99.95) return "-inf";
  return printed("%.1f", fabs(db) < 0.05 ? 0.0 : db);  // never "-0.0"
}

// Each channel's value, joined by '/': "-6.0/-6.0", "12/0".
static std::string per_channel(const ProgressLook* look, bool peaks) {
  std::string text;
  for (uint32_t c = 0; c < look->channels && c < 2; c++) {
    if (c) text += '/';
    text += peaks ? db_text(look->peak[c]) : printed("%llu", (unsigned long long)look->clipped[c]);
  }
  return text;
}

// One channel's meter: cells lit from METER_FLOOR_DB up to the peak.
static std::string meter_text(double peak) {
  double db = db_of(peak);
  int lit = db <= METER_FLOOR_DB ? 0 : (int)lround((1.0 - db / METER_FLOOR_DB) * METER_CELLS);
  if (lit > METER_CELLS) lit = METER_CELLS;
  std::string cells = "[";
  for (int i = 0; i < METER_CELLS; i++) cells += i < lit ? '|' : '.';
  return cells + "]";
}

// "812M", "41.2G": bytes in binary units.
static std::string bytes_text(uint64_t bytes) {
  const char units[] = "BKMGTPE";
  double v = (double)bytes;
  int u = 0;
  while (v >= 1024 && u < 6) {
    v /= 1024;
    u++;
  }
  return u == 0 || v >= 100 ? printed("%.0f%c", v, units[u]) : printed("%.1f%c", v, units[u]);
}

// "45s", "12m30s", "2h05m", "140h".
static std::string duration_text(double seconds) {
  if (seconds < 60) return printed("%.0fs", floor(seconds));
  uint64_t s = (uint64_t)seconds;
  if (s < 3600)
    return printed("%llum%02llus", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
  if (s < 100 * 3600)
    return printed("%lluh%02llum", (unsigned long long)(s / 3600),
                   (unsigned long long)(s / 60 % 60));
  return printed("%lluh", (unsigned long long)(s / 3600));
}

static bool disk_known(const ProgressLook* look) { return look->disk_free != UINT64_MAX; }

// Seconds of audio the free disk holds at this rate; negative when unknown.
static double disk_seconds(const ProgressLook* look) {
  if (!disk_known(look) || look->bytes_per_second <= 0) return -1;
  return (double)look->disk_free / look->bytes_per_second;
}

// --play's state: "play 40ms 0 xrun", "play STOPPED"; "" without --play.
static std::string play_text(const ProgressLook* look) {
  if (look->play == 0) return "";
  if (look->play == 2) return "play STOPPED";
  std::string runs = look->play_underruns < 0
                         ? std::string()
                         : printed(" %lld xrun", (long long)look->play_underruns);
  return printed("play %.0fms", look->play_latency_ms) + runs;
}

std::string progress_line(const Progress* p, const ProgressLook* look) {
  // In the order shown; `rank` is the order they go in when the line is too
  // long (lowest first): the time last but one, the losses never. A field
  // goes whole: a number cut short would say another number.
  struct Field {
    std::string text;
    int rank;
  };
  const int KEEP = 6;
  // Until stopped there is no whole to fill a bar or to count towards.
  std::string bar, clock = clock_text(look->seconds);
  if (p->total_seconds > 0) {
    int filled = (int)(fraction_done(p, look->seconds) * BAR_CELLS);
    bar = "[";
    for (int i = 0; i < BAR_CELLS; i++) bar += i < filled ? '#' : '-';
    bar += ']';
    clock += "/" + clock_text(p->total_seconds);
  }
  std::string meters;
  for (uint32_t c = 0; c < look->channels && c < 2; c++)
    meters += std::string(c ? " " : "") + (look->channels == 2 ? (c ? "R" : "L") : "") +
              meter_text(look->peak[c]);
  std::string disk;
  if (disk_known(look)) {
    disk = "disk " + bytes_text(look->disk_free);
    double left = disk_seconds(look);
    if (left >= 0) disk += " " + duration_text(left);
  }
  // Frames lost shout once there are any.
  std::string lost =
      look->lost ? printed("LOST %llu", (unsigned long long)look->lost) : std::string("lost 0");
  const Field fields[] = {
      {bar, 1},
      {clock, 5},
      {lost, KEEP},
      {play_text(look), 4},
      {meters, 0},
      {"peak " + per_channel(look, true), 4},
      {"clip " + per_channel(look, false), 3},
      {disk, 2},
  };
  // One column stays free, so that the line never wraps and \r redraws it in
  // place.
  size_t room = (size_t)(p->columns - 1);
  std::string line;
  for (int lowest = 0; lowest <= KEEP; lowest++) {
    line.clear();
    for (const Field& f : fields) {
      if (f.rank < lowest || f.text.empty()) continue;
      if (!line.empty()) line += ' ';
      line += f.text;
    }
    if (line.size() <= room) break;
  }
  // Too narrow for the count itself: the word alone still says that frames
  // were lost.
  if (line.size() > room) line = look->lost ? "LOST" : "";
  return line;
}

// The facts of one look, as a JSON line shows them.
static std::string json_line(const Progress* p, const ProgressLook* look) {
  nlohmann::ordered_json j;
  j["event"] = "progress";
  j["seconds"] = round(look->seconds * 1000) / 1000;
  if (p->total_seconds > 0)
    j["total_seconds"] = round(p->total_seconds * 1000) / 1000;
  else
    j["total_seconds"] = nullptr;
  j["frames_lost"] = look->lost;
  nlohmann::ordered_json peaks = nlohmann::ordered_json::array();
  nlohmann::ordered_json clipped = nlohmann::ordered_json::array();
  for (uint32_t c = 0; c < look->channels && c < 2; c++) {
    // Silence's -inf has no JSON number: null, as the reports give it.
    if (look->peak[c] > 0) {
      double db = round(db_of(look->peak[c]) * 100) / 100;
      peaks.push_back(db == 0 ? 0.0 : db);  // never -0.0
    } else
      peaks.push_back(nullptr);
    clipped.push_back(look->clipped[c]);
  }
  j["peak_dbfs"] = peaks;
  j["clipped"] = clipped;
  if (disk_known(look))
    j["disk_free_bytes"] = look->disk_free;
  else
    j["disk_free_bytes"] = nullptr;
  j["bytes_per_second"] = look->bytes_per_second;
  if (look->play) {
    nlohmann::ordered_json play;
    play["playing"] = look->play == 1;
    play["latency_ms"] = round(look->play_latency_ms * 10) / 10;
    if (look->play_underruns >= 0)
      play["underruns"] = look->play_underruns;
    else
      play["underruns"] = nullptr;
    j["play"] = play;
  }
  double left = disk_seconds(look);
  if (left >= 0)
    j["disk_seconds_left"] = round(left * 10) / 10;
  else
    j["disk_seconds_left"] = nullptr;
  return j.dump();
}

// The fields a plain line adds after its time.
static std::string plain_fields(const ProgressLook* look) {
  std::string text = ", peak " + per_channel(look, true) + " dBFS, clipped " +
                     per_channel(look, false) +
                     printed(", %llu frames lost", (unsigned long long)look->lost);
  if (look->play == 1)
    text +=
        printed(", playing (latency %.0f ms", look->play_latency_ms) +
        (look->play_underruns < 0 ? std::string(")")
                                  : printed(", %lld underruns)", (long long)look->play_underruns));
  else if (look->play == 2)
    text += ", playback stopped";
  if (disk_known(look)) {
    text += ", disk " + bytes_text(look->disk_free) + " free";
    double left = disk_seconds(look);
    if (left >= 0) text += " (" + duration_text(left) + " at this rate)";
  }
  return text;
}

static void draw_line(Progress* p, const ProgressLook* look) {
  std::string line = progress_line(p, look);
  int width = (int)line.size();
  // Spaces over what a longer earlier line left.
  int pad = p->drawn > width ? p->drawn - width : 0;
  fprintf(stderr, "\r%s%*s", line.c_str(), pad, "");
  if (pad) fprintf(stderr, "\r%s", line.c_str());
  p->drawn = width;
  fflush(stderr);
}

void progress_clear(Progress* p) {
  if (p->style != PROGRESS_STYLE_TERMINAL || !p->drawn) return;
  fputs("\r\033[K", stderr);
  p->drawn = 0;
}

void progress_show(Progress* p, const ProgressLook* look, double wall_seconds) {
  switch (p->style) {
    case PROGRESS_STYLE_QUIET:
      return;
    case PROGRESS_STYLE_TERMINAL:
      draw_line(p, look);
      return;
    case PROGRESS_STYLE_JSON:
      if (wall_seconds < p->next_at) return;
      p->next_at = wall_seconds + PROGRESS_JSON_EVERY;
      fprintf(stderr, "%s\n", json_line(p, look).c_str());
      fflush(stderr);
      return;
    case PROGRESS_STYLE_PLAIN:
      break;
  }
  if (look->lost > 0 && p->lost_shown == 0)
    fprintf(stderr, "progress: frames are being lost at %.2f s (%llu so far)\n", look->seconds,
            (unsigned long long)look->lost);
  p->lost_shown = look->lost;
  if (wall_seconds < p->next_at) return;
  // Once the whole is mixed the end line says it, with the final figures:
  // --play holds the mix's end while the streams play out what they queued.
  if (p->total_seconds > 0 && look->seconds >= p->total_seconds - 0.0005) return;
  p->next_at = wall_seconds + PROGRESS_PLAIN_EVERY;
  std::string percent =
      p->total_seconds > 0 ? printed("%.0f%% ", floor(fraction_done(p, look->seconds) * 100)) : "";
  fprintf(stderr, "progress: %s%s%s\n", percent.c_str(), plain_time(p, look->seconds).c_str(),
          plain_fields(look).c_str());
}

void progress_end(Progress* p, const ProgressLook* look, bool interrupted) {
  switch (p->style) {
    case PROGRESS_STYLE_QUIET:
      break;
    case PROGRESS_STYLE_TERMINAL:
      // The last look may have come before the last pass.
      draw_line(p, look);
      fputc('\n', stderr);
      break;
    case PROGRESS_STYLE_JSON:
      fprintf(stderr, "%s\n", json_line(p, look).c_str());
      break;
    case PROGRESS_STYLE_PLAIN: {
      // A mix that ended by itself short of a whole (a stalled file; until
      // stopped, its source's end or its most) says where, not 100%.
      bool whole = p->total_seconds > 0 && look->seconds >= p->total_seconds - 0.0005;
      fprintf(stderr, "progress: %s %s%s\n",
              interrupted && p->stop_is_end ? "stopped at"
              : interrupted                 ? "interrupted at"
              : whole                       ? "100%"
                                            : "ended at",
              plain_time(p, look->seconds).c_str(), plain_fields(look).c_str());
      break;
    }
  }
  // The plain line has said it already; a JSON run's lines are all objects.
  // Until stopped, a stop is the end asked for, said as that.
  if (interrupted && p->style == PROGRESS_STYLE_JSON)
    fputs(p->stop_is_end ? "{\"event\":\"stopped\",\"message\":\"closing every driver\"}\n"
                         : "{\"event\":\"interrupted\",\"message\":\"closing every driver\"}\n",
          stderr);
  else if (interrupted && p->style != PROGRESS_STYLE_PLAIN)
    fputs(
        p->stop_is_end ? "stopped: closing every driver\n" : "interrupted: closing every driver\n",
        stderr);
}
