// strftime's conversions over the take's start, the same on every platform.
#include "tools/zrn-host/record/start_time_name.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
static int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

static bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// ISO 8601 weeks of `year`: 53 when it begins on a Thursday, or on a
// Wednesday in a leap year.
static int iso_weeks(int64_t year) {
  int64_t jan1 = days_from_civil(year, 1, 1);
  int wday = (int)(((jan1 % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  return wday == 4 || (wday == 3 && leap(year)) ? 53 : 52;
}

// The ISO 8601 week-based year and week of `t`.
static void iso_week(const struct tm& t, int64_t* year, int* week) {
  int iso_day = (t.tm_wday + 6) % 7 + 1;  // Monday 1 .. Sunday 7
  *year = 1900LL + t.tm_year;
  *week = (t.tm_yday + 1 - iso_day + 10) / 7;  // from the ordinal day, 1-based
  if (*week < 1) {
    --*year;
    *week = iso_weeks(*year);
  } else if (*week > iso_weeks(*year)) {
    ++*year;
    *week = 1;
  }
}

static std::string number(long long v, int width, char pad) {
  char text[32];
  snprintf(text, sizeof text, pad == '0' ? "%0*lld" : "%*lld", width, v);
  return text;
}

// One of C89's conversions through the system's strftime.
static std::string c89(char conversion, const struct tm& t) {
  char format[3] = {'%', conversion, 0};
  char text[256];
  size_t n = strftime(text, sizeof text, format, &t);
  return std::string(text, n);
}

// The text of conversion `c` at `t`, `offset_s` east of UTC; false for a
// conversion strftime has not.
static bool convert(char c, const struct tm& t, long offset_s, std::string* out) {
  int64_t year = 1900LL + t.tm_year;
  switch (c) {
    case 'a':
    case 'A':
    case 'b':
    case 'B':
    case 'c':
    case 'd':
    case 'H':
    case 'I':
    case 'j':
    case 'm':
    case 'M':
    case 'p':
    case 'S':
    case 'U':
    case 'w':
    case 'W':
    case 'x':
    case 'X':
    case 'y':
    case 'Y':
    case 'Z':
      *out = c89(c, t);
      return true;
    case 'C':
      *out = number(year / 100, 2, '0');
      return true;
    case 'D':
      *out = c89('m', t) + "/" + c89('d', t) + "/" + c89('y', t);
      return true;
    case 'e':
      *out = number(t.tm_mday, 2, ' ');
      return true;
    case 'F':
      *out = number(year, 4, '0') + "-" + c89('m', t) + "-" + c89('d', t);
      return true;
    case 'g':
    case 'G':
    case 'V': {
      int64_t iso_year;
      int week;
      iso_week(t, &iso_year, &week);
      *out = c == 'V'   ? number(week, 2, '0')
             : c == 'G' ? number(iso_year, 4, '0')
                        : number(((iso_year % 100) + 100) % 100, 2, '0');
      return true;
    }
    case 'h':
      *out = c89('b', t);
      return true;
    case 'n':
      *out = "\n";
      return true;
    case 'r':
      *out = c89('I', t) + ":" + c89('M', t) + ":" + c89('S', t) + " " + c89('p', t);
      return true;
    case 'R':
      *out = c89('H', t) + ":" + c89('M', t);
      return true;
    case 't':
      *out = "\t";
      return true;
    case 'T':
      *out = c89('H', t) + ":" + c89('M', t) + ":" + c89('S', t);
      return true;
    case 'u':
      *out = number(t.tm_wday == 0 ? 7 : t.tm_wday, 1, '0');
      return true;
    case 'z': {
      long east = offset_s < 0 ? -offset_s : offset_s;
      *out = std::string(offset_s < 0 ? "-" : "+") + number(east / 3600, 2, '0') +
             number(east / 60 % 60, 2, '0');
      return true;
    }
    case '%':
      *out = "%";
      return true;
    default:
      return false;
  }
}

bool expand_start_time(const std::string& pattern, int64_t utc_ms, std::string* name,
                       std::string* why) {
  int64_t seconds = utc_ms >= 0 ? utc_ms / 1000 : -((999 - utc_ms) / 1000);
  time_t now = (time_t)seconds;
  // The main thread alone asks, so the system's one static result is safe.
  const struct tm* local = localtime(&now);
  if (!local) {
    *why = "the system cannot tell the local time";
    return false;
  }
  struct tm t = *local;
  // East of UTC: the local clock's reading less the moment itself.
  long offset_s = (long)(days_from_civil(1900LL + t.tm_year, t.tm_mon + 1, t.tm_mday) * 86400 +
                         t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec - seconds);
  name->clear();
  for (size_t i = 0; i < pattern.size(); i++) {
    if (pattern[i] != '%') {
      *name += pattern[i];
      continue;
    }
    size_t at = i;
    // The alternative forms (%Ey, %OH, ...) are the plain ones in the C
    // locale.
    if (i + 1 < pattern.size() && (pattern[i + 1] == 'E' || pattern[i + 1] == 'O')) i++;
    std::string text;
    if (i + 1 >= pattern.size()) {
      *why = "a '%' ends it, with no conversion after it (a '%' itself is '%%')";
      return false;
    }
    i++;
    if (!convert(pattern[i], t, offset_s, &text)) {
      *why = "'" + pattern.substr(at, i + 1 - at) +
             "' is no strftime conversion (a '%' itself is '%%')";
      return false;
    }
    *name += text;
  }
  return true;
}
