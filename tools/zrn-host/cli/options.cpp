// Parsing `zrn-host record`'s options. Every value is checked whole: "44k",
// "nan" or an empty value is refused, never read as a prefix or as 0.
#include "tools/zrn-host/cli/options.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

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

// Each option with a value: false (with the line printed) when the value is
// bad.
static bool set_out(const char* value, RecordOptions* o) {
  if (!*value) return tool_refuse("--out needs a file name");
  o->out = value;
  return true;
}

static bool set_seconds(const char* value, RecordOptions* o) {
  double x = 0;
  if (!parse_number(value, &x) || x <= 0 || x > 86400)
    return tool_refuse("--seconds %s: must be above 0 and at most 86400", value);
  o->seconds = x;
  o->seconds_given = true;
  return true;
}

static bool set_rate(const char* value, RecordOptions* o) {
  long long n = 0;
  if (!parse_whole(value, 1000, 384000, &n))
    return tool_refuse("--rate %s: must be a whole number of Hz from 1000 to 384000", value);
  o->rate = (int32_t)n;
  o->rate_given = true;
  return true;
}

static bool set_bits(const char* value, RecordOptions* o) {
  long long n = 0;
  if (!parse_whole(value, 8, 16, &n) || (n != 8 && n != 16))
    return tool_refuse("--bits %s: must be 8 or 16", value);
  o->bits = (uint32_t)n;
  return true;
}

static bool set_channels(const char* value, RecordOptions* o) {
  long long n = 0;
  if (!parse_whole(value, 1, 2, &n)) return tool_refuse("--channels %s: must be 1 or 2", value);
  o->channels = (uint32_t)n;
  o->channels_given = true;
  return true;
}

static bool set_gain(const char* value, RecordOptions* o) {
  double x = 0;
  if (!parse_number(value, &x) || x < -120 || x > 40)
    return tool_refuse("--gain %s: must be a number of dB from -120 to 40", value);
  o->gain_db = x;
  return true;
}

static bool set_drivers(const char* value, RecordOptions* o) {
  long long n = 0;
  if (!parse_whole(value, 1, RECORD_MAX_DRIVERS, &n))
    return tool_refuse("--drivers %s: must be a whole number from 1 to %u", value,
                       RECORD_MAX_DRIVERS);
  o->drivers = (uint32_t)n;
  return true;
}

static bool set_speed(const char* value, RecordOptions* o) {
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

static bool set_split(const char* value, RecordOptions* o) {
  double x = 0;
  if (!parse_number(value, &x) || x <= 0 || x > 86400)
    return tool_refuse("--split %s: must be a number of seconds above 0 and at most 86400", value);
  o->split_seconds = x;
  return true;
}

static bool set_module(const char* value, RecordOptions* o) {
  if (!*value) return tool_refuse("--module needs a path");
  o->module = value;
  return true;
}

// One option of record: a flag, or an option that takes a value.
struct RecordOption {
  const char* name;                                    // "--rate"
  const char* value;                                   // the usage's name for it; null: a flag
  bool (*apply)(const char* value, RecordOptions* o);  // with a value
  bool RecordOptions::*flag;                           // a flag: set to true
  bool line_ends;                                      // the usage breaks its line after it
};

// The options of record, in the order the usage shows them: the one place
// that names them. It drives the parse, the check for a missing value, the
// look for --json before the parse, and the usage text.
static const RecordOption k_record_options[] = {
    {"--out", "FILE", set_out, nullptr, false},
    {"--force", nullptr, nullptr, &RecordOptions::force, false},
    {"--seconds", "S", set_seconds, nullptr, false},
    {"--rate", "HZ", set_rate, nullptr, false},
    {"--bits", "8|16", set_bits, nullptr, true},
    {"--channels", "1|2", set_channels, nullptr, true},
    {"--source", "sine[:HZ]|sweep|noise[:SEED]|silence|PATH|-", parse_source, nullptr, true},
    {"--gain", "DB", set_gain, nullptr, false},
    {"--drivers", "N", set_drivers, nullptr, false},
    {"--speed", "X|max", set_speed, nullptr, false},
    {"--split", "SECONDS", set_split, nullptr, false},
    {"--join", nullptr, nullptr, &RecordOptions::join, true},
    {"--module", "PATH", set_module, nullptr, false},
    {"--json", nullptr, nullptr, &RecordOptions::json, false},
    {"--quiet", nullptr, nullptr, &RecordOptions::quiet, true},
};

static const RecordOption* find_option(const std::string& name) {
  for (const RecordOption& k : k_record_options)
    if (name == k.name) return &k;
  return nullptr;
}

std::string record_usage(void) {
  std::string usage = "zrn-host record";
  for (const RecordOption& k : k_record_options) {
    // Lines after the first stand under the options of the first.
    usage += usage.back() == '\n' ? std::string(23, ' ') : std::string(" ");
    usage += std::string("[") + k.name + (k.value ? std::string(" ") + k.value : "") + "]";
    if (k.line_ends) usage += '\n';
  }
  return usage;
}

// Walks `argv` as the table reads it: each option with its value, which is
// "=VALUE" or else the next argument, whatever it holds ("--out --json"
// names the file "--json"). False, with the line printed, at the first
// argument that is no option, an unknown option or a missing value. With
// `o` null only --json is looked for: nothing is printed, and an argument
// that is no option is passed over, so that the refusal of it can be a
// JSON report.
static bool walk_record_options(int argc, char** argv, RecordOptions* o, bool* json) {
  for (int i = 0; i < argc; i++) {
    const char* arg = argv[i];
    if (strncmp(arg, "--", 2) != 0 || !arg[2]) {
      if (!o) continue;
      return tool_refuse("unexpected argument '%s' for record", arg);
    }
    // Both "--rate 8000" and "--rate=8000".
    std::string name = arg;
    size_t eq = name.find('=');
    if (eq != std::string::npos) name.resize(eq);
    const RecordOption* k = find_option(name);
    if (k && k->flag && eq == std::string::npos) {
      if (json && k->flag == &RecordOptions::json) *json = true;
      if (o) o->*k->flag = true;
      continue;
    }
    const char* value = nullptr;
    if (eq != std::string::npos) {
      value = arg + eq + 1;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      if (k) return o && tool_refuse("%s needs a value", arg);
      return o && tool_refuse("unknown option '%s' for record", arg);
    }
    if (!o) continue;
    // A flag given a value ("--force=1") is as unknown as a name never seen.
    if (!k || !k->apply) return tool_refuse("unknown option '%s' for record", name.c_str());
    if (!k->apply(value, o)) return false;
  }
  return true;
}

bool parse_record_options(int argc, char** argv, RecordOptions* o) {
  return walk_record_options(argc, argv, o, nullptr);
}

bool record_asks_json(int argc, char** argv) {
  bool json = false;
  walk_record_options(argc, argv, nullptr, &json);
  return json;
}
