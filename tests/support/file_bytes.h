// A whole file as bytes, through the C library only, so that it reads the
// same on every platform the tests run on. Empty when the file cannot be opened.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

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
