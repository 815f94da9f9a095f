// The names of the formats a join writes, in every build (the command line
// reads --format with them even where it cannot join).
#include <filesystem>

#include "tools/zrn-host/wav/wav_join.h"

// The other functions here match and print with these names, so a changed string changes which
// names are accepted and what the messages say. JOIN_AUTO falls to the default.
const char* join_format_name(JoinFormat f) {
  switch (f) {
    case JOIN_WAV:
      return "wav";
    case JOIN_RF64:
      return "rf64";
    case JOIN_W64:
      return "w64";
    case JOIN_FLAC:
      return "flac";
    default:
      return "auto";
  }
}

// Lowers ASCII letters only, whatever the locale, so "FLAC" and "Flac" both match. "auto" counts
// as a name too. `*out` is left as it was when nothing matches.
bool join_format_from_name(const std::string& name, JoinFormat* out) {
  std::string lower;
  for (char c : name) lower += (char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  for (JoinFormat f : {JOIN_AUTO, JOIN_WAV, JOIN_RF64, JOIN_W64, JOIN_FLAC})
    if (lower == join_format_name(f)) {
      *out = f;
      return true;
    }
  return false;
}

// Only the last extension counts: "a.wav.flac" gives ".flac", then "flac" without its dot.
// JOIN_AUTO means the name tells nothing.
JoinFormat join_format_of_name(const std::string& out) {
  std::string ext = std::filesystem::path(out).extension().string();
  JoinFormat f = JOIN_AUTO;
  if (ext.size() > 1 && join_format_from_name(ext.substr(1), &f)) return f;
  return JOIN_AUTO;
}

std::string join_name_problem(const std::string& out, JoinFormat asked) {
  JoinFormat named = join_format_of_name(out);
  if (asked == JOIN_AUTO && named == JOIN_AUTO)
    return "cannot tell the format of '" + out +
           "' from its name: give a name ending in .wav, .rf64, .w64 or .flac, or a format";
  if (asked == JOIN_AUTO || named == JOIN_AUTO || named == asked) return "";
  // Allowed one way only: a .wav name may hold RF64, but a .rf64 name with wav asked for is a
  // problem.
  if (named == JOIN_WAV && asked == JOIN_RF64) return "";
  return "output '" + out + "' is named as " + join_format_name(named) + " but " +
         join_format_name(asked) + " was asked for: give a name ending in ." +
         join_format_name(asked) + ", or no format";
}
