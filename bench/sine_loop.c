/* The floor a render is set against: one sin() a frame, the same value in
 * every channel, converted as the filter converts (>> 11 or >> 19, clamped,
 * 8-bit offset by 128) and written in 1 MiB pieces after a 44-byte WAV header.
 * No ring, no thread, no check: what a program that only computes the
 * samples and writes the bytes costs.
 *
 * usage: sine_loop SECONDS RATE CHANNELS BITS OUT.wav */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: sine_loop SECONDS RATE CHANNELS BITS OUT.wav\n");
    return 2;
  }
  double seconds = atof(argv[1]);
  uint32_t rate = (uint32_t)atoi(argv[2]), channels = (uint32_t)atoi(argv[3]);
  uint32_t bytes = (uint32_t)atoi(argv[4]) / 8;
  uint64_t frames = (uint64_t)(seconds * rate);
  FILE* f = fopen(argv[5], "wb");
  if (!f) return 1;
  uint8_t h[44];
  uint32_t data = (uint32_t)(frames * channels * bytes);
  memcpy(h, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0", 22);
  put32(h + 4, 36 + data);
  h[22] = (uint8_t)channels;
  h[23] = 0;
  put32(h + 24, rate);
  put32(h + 28, rate * channels * bytes);
  h[32] = (uint8_t)(channels * bytes);
  h[33] = 0;
  h[34] = (uint8_t)(8 * bytes);
  h[35] = 0;
  memcpy(h + 36, "data", 4);
  put32(h + 40, data);
  fwrite(h, 1, 44, f);
  static uint8_t piece[1 << 20];
  size_t used = 0;
  for (uint64_t i = 0; i < frames; i++) {
    int32_t v = (int32_t)lrint(sin(6.283185307179586 * 440.0 * (double)i / rate) * 67108864.0);
    for (uint32_t c = 0; c < channels; c++) {
      if (bytes == 2) {
        int32_t s = v >> 11;
        s = s > 32767 ? 32767 : s < -32768 ? -32768 : s;
        piece[used++] = (uint8_t)s;
        piece[used++] = (uint8_t)(s >> 8);
      } else {
        int32_t s = v >> 19;
        s = s > 127 ? 127 : s < -128 ? -128 : s;
        piece[used++] = (uint8_t)(s + 128);
      }
    }
    if (used + 4 > sizeof piece) {
      fwrite(piece, 1, used, f);
      used = 0;
    }
  }
  fwrite(piece, 1, used, f);
  return fclose(f) == 0 ? 0 : 1;
}
