// The conversion rule written out once more, independently of the module's
// code, so that tests check the module against the rule and not against itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

inline int16_t ref_sample16(int32_t s) {
  int32_t v = s >> 11;
  return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

inline uint8_t ref_sample8(int32_t s) {
  int32_t v = s >> 19;
  return (uint8_t)((v > 127 ? 127 : v < -128 ? -128 : v) + 128);
}

// The bytes a run of mixed samples becomes in the file.
// Stored by index into bytes sized up front: a megabyte of them stays quick
// under ThreadSanitizer, which checks every access push_back would make.
inline std::vector<uint8_t> ref_bytes(const int32_t* in, size_t count, bool wide) {
  std::vector<uint8_t> out(count * (wide ? 2 : 1));
  uint8_t* o = out.data();
  for (size_t i = 0; i < count; i++) {
    if (wide) {
      uint16_t v = (uint16_t)ref_sample16(in[i]);
      o[2 * i] = (uint8_t)v;
      o[2 * i + 1] = (uint8_t)(v >> 8);
    } else {
      o[i] = ref_sample8(in[i]);
    }
  }
  return out;
}
