// A whole file as bytes, through the C library only, so that it reads the
// same on every platform the tests run on, and its little-endian fields.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

// Empty when the file cannot be opened.
inline std::vector<uint8_t> read_file_bytes(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path, "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  fclose(f);
  return bytes;
}

// The little-endian 16- and 32-bit values at `p`, as the WAV header stores them.
inline uint32_t le16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }
inline uint32_t le32(const uint8_t* p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
