// Parsing `zrn-host record`'s options. Every value is checked whole: "44k",
// "nan" or an empty value is refused, never read as a prefix or as 0.
#include "tools/zrn-host/cli/options.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"

// A decimal number: an optional '-', digits with an optional fraction, and an
// optional exponent ("2", "0.5", "-3", "1e-3"). No spaces, no '+', no hex,
// no "inf" or "nan": every option reads its numbers this one way.
static bool parse_number(const char* text, double* out) {
  const char* c = text;
  if (*c == '-') c++;
  size_t whole = strspn(c, "0123456789");
  c += whole;
  size_t fraction = 0;
  if (*c == '.') {
    fraction = strspn(c + 1, "0123456789");
    c += 1 + fraction;
  }
  if (whole + fraction == 0) return false;
  if (*c == 'e' || *c == 'E') {
    c++;
    if (*c == '-' || *c == '+') c++;
    size_t digits = strspn(c, "0123456789");
    if (digits == 0) return false;
    c += digits;
  }
  if (*c) return false;
  errno = 0;
  char* end = nullptr;
  double v = strtod(text, &end);
  if (*end || errno == ERANGE || !isfinite(v)) return false;
  *out = v;
  return true;
}

// A whole number in [lo, hi], written as digits only.
static bool parse_whole(const char* text, long long lo, long long hi, long long* out) {
  if (!*text || strspn(text, "0123456789") != strlen(text) || strlen(text) > 12) return false;
  long long v = strtoll(text, nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// --source's value.
static bool parse_source(const char* text, RecordOptions* o) {
  o->source_text = text;
  if (!strcmp(text, "sine")) {
    o->source = SOURCE_SINE;
  } else if (!strncmp(text, "sine:", 5)) {
    double hz = 0;
    if (!parse_number(text + 5, &hz) || hz <= 0) {
      return tool_refuse("--source %s: the sine's frequency must be a number of Hz above 0", text);
    }
    o->source = SOURCE_SINE;
    o->sine_hz = hz;
  } else if (!strcmp(text, "sweep")) {
    o->source = SOURCE_SWEEP;
  } else if (!strcmp(text, "noise")) {
    o->source = SOURCE_NOISE;
  } else if (!strncmp(text, "noise:", 6)) {
    long long seed = 0;
    if (!parse_whole(text + 6, 0, 4294967295LL, &seed))
      return tool_refuse(
          "--source %s: the noise's seed must be a whole number from 0 to 4294967295", text);
    o->source = SOURCE_NOISE;
    o->noise_seed = (uint32_t)seed;
  } else if (!strcmp(text, "silence")) {
    o->source = SOURCE_SILENCE;
  } else if (!*text) {
    return tool_refuse("--source needs sine[:HZ], sweep, noise, silence or a sound file");
  } else {
    o->source = SOURCE_FILE;
    o->source_path = text;
  }
  return true;
}

// Each of record's options, as its table applies it (CliOption::apply):
// false (with the line printed) when the value is bad.
static bool set_out(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  if (!*value) return tool_refuse("--out needs a file name");
  o->out = value;
  return true;
}

static bool set_seconds(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  double x = 0;
  if (!parse_number(value, &x) || x < 0 || x > 86400)
    return tool_refuse("--seconds %s: must be 0 (until stopped), or above 0 and at most 86400",
                       value);
  // Exactly 0 only: 0.00001 is a length, which the run refuses when it
  // rounds to no frame.
  o->until_stopped = x == 0;
  o->seconds = x == 0 ? 0 : x;  // -0 too
  o->seconds_given = true;
  o->seconds_text = value;
  return true;
}

static bool set_rate(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  long long n = 0;
  if (!parse_whole(value, 1000, 384000, &n))
    return tool_refuse("--rate %s: must be a whole number of Hz from 1000 to 384000", value);
  o->rate = (int32_t)n;
  o->rate_given = true;
  return true;
}

static bool set_bits(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  long long n = 0;
  if (!parse_whole(value, 8, 16, &n) || (n != 8 && n != 16))
    return tool_refuse("--bits %s: must be 8 or 16", value);
  o->bits = (uint32_t)n;
  return true;
}

static bool set_channels(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  long long n = 0;
  if (!parse_whole(value, 1, 2, &n)) return tool_refuse("--channels %s: must be 1 or 2", value);
  o->channels = (uint32_t)n;
  o->channels_given = true;
  return true;
}

static bool set_gain(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  double x = 0;
  if (!parse_number(value, &x) || x < -120 || x > 40)
    return tool_refuse("--gain %s: must be a number of dB from -120 to 40", value);
  o->gain_db = x;
  return true;
}

static bool set_drivers(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  long long n = 0;
  if (!parse_whole(value, 1, RECORD_MAX_DRIVERS, &n))
    return tool_refuse("--drivers %s: must be a whole number from 1 to %u", value,
                       RECORD_MAX_DRIVERS);
  o->drivers = (uint32_t)n;
  return true;
}

static bool set_speed(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  double x = 0;
  if (!strcmp(value, "max")) {
    o->speed_max = true;
    o->speed = 0;
    return true;
  }
  if (!parse_number(value, &x) || x < RECORD_SPEED_MIN || x > RECORD_SPEED_MAX)
    return tool_refuse("--speed %s: must be max, or a number from %g to %g", value,
                       RECORD_SPEED_MIN, RECORD_SPEED_MAX);
  o->speed = x;
  o->speed_max = false;
  return true;
}

static bool set_split(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  double x = 0;
  if (!parse_number(value, &x) || x <= 0 || x > 86400)
    return tool_refuse("--split %s: must be a number of seconds above 0 and at most 86400", value);
  o->split_seconds = x;
  o->split_text = value;
  return true;
}

static bool set_module(void* into, const char* value, const char*) {
  RecordOptions* o = (RecordOptions*)into;
  if (!*value) return tool_refuse("--module needs a path");
  o->module = value;
  return true;
}

static bool set_source(void* into, const char* value, const char*) {
  return parse_source(value, (RecordOptions*)into);
}

static bool set_force(void* into, const char*, const char*) {
  ((RecordOptions*)into)->force = true;
  return true;
}

static bool set_play(void* into, const char*, const char*) {
  ((RecordOptions*)into)->play = true;
  return true;
}

static bool set_use_strftime(void* into, const char*, const char*) {
  ((RecordOptions*)into)->use_strftime = true;
  return true;
}

static bool set_join(void* into, const char*, const char*) {
  ((RecordOptions*)into)->join = true;
  return true;
}

// record takes no operand: an argument that is no option, or one after
// "--", is refused.
static bool refuse_operand(void*, const char* arg) {
  return tool_refuse("unexpected argument '%s' for record", arg);
}

// The options of record, in the order the usage shows them: the one place
// that names them. It drives the parse, the check for a missing value, the
// look for --json before the parse, and the usage text. --json and --quiet,
// which every command takes, the usage shows after them.
static const CliOption k_record_options[] = {
    {"--out", "FILE", set_out, false},
    {"--force", nullptr, set_force, false},
    {"--use-strftime", nullptr, set_use_strftime, true},
    {"--seconds", "S", set_seconds, false},
    {"--rate", "HZ", set_rate, false},
    {"--bits", "8|16", set_bits, true},
    {"--channels", "1|2", set_channels, true},
    {"--source", "sine[:HZ]|sweep|noise[:SEED]|silence|PATH|-", set_source, true},
    {"--gain", "DB", set_gain, false},
    {"--drivers", "N", set_drivers, false},
    {"--speed", "X|max", set_speed, false},
    {"--split", "SECONDS", set_split, false},
    {"--join", nullptr, set_join, true},
    {"--play", nullptr, set_play, false},
    {"--module", "PATH", set_module, false},
};
const CliSyntax k_record_syntax = {"record", CLI_OPTIONS(k_record_options), refuse_operand,
                                   nullptr};

std::string record_usage(void) {
  std::string usage = "zrn-host record";
  for (const CliOption& k : k_record_options) {
    // Lines after the first stand under the options of the first.
    usage += usage.back() == '\n' ? std::string(23, ' ') : std::string(" ");
    usage += std::string("[") + k.name + (k.value ? std::string(" ") + k.value : "") + "]";
    if (k.line_ends) usage += '\n';
  }
  return usage + " [--json] [--quiet]\n";
}

bool parse_record_options(int argc, char** argv, RecordOptions* o) {
  CliFlags flags;
  if (!cli_parse(&k_record_syntax, argc, argv, o, &flags)) return false;
  o->json = flags.json;
  o->quiet = flags.quiet;
  // Playing, the device's clock is the mix's: there is no other pace to ask for.
  if (o->play && (o->speed_max || o->speed != 1.0)) {
    if (o->speed_max)
      return tool_refuse("--play runs at the device's pace: --speed max cannot go with it");
    return tool_refuse("--play runs at the device's pace: --speed %g cannot go with it", o->speed);
  }
  return true;
}
