// libsndfile's error texts in the tool's voice: they come as "System error :
// No space left on device." or "Error : Malformed WAV file."; the tool's lines
// give a reason bare, with no label and no full stop.
#pragma once

#include <string.h>

#include <string>

inline std::string library_text(const char* text) {
  std::string t = text ? text : "";
  for (const char* label : {"System error : ", "Error : "})
    if (t.compare(0, strlen(label), label) == 0) {
      t.erase(0, strlen(label));
      break;
    }
  while (!t.empty() && (t.back() == '.' || t.back() == ' ' || t.back() == '\n')) t.pop_back();
  return t.empty() ? std::string("the sound library gave no reason") : t;
}
