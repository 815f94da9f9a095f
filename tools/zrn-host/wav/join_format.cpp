// The names of the formats a join writes, in every build (the command line
// reads --format with them even where it cannot join).
#include "tools/zrn-host/wav/wav_join.h"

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
