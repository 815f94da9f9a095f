// The little-endian fields of a RIFF file.
#pragma once

#include <stdint.h>

// Works a byte at a time, so host byte order and alignment do not matter.
inline uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline void put_le32(uint8_t* p, uint32_t v) {
  // 0x0102 is stored as 02 01 00 00.
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
