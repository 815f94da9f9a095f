// The capture file's header: RIFF, "WAVE", a 16-byte "fmt " block for integer
// PCM, then "data" and the sample bytes. Nothing follows the samples, not even
// a pad byte after an odd-sized data chunk.
#include "capture/wave_header.h"

#include <string.h>

#include "capture/capture_driver.h"

static void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static void put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

uint32_t wave_data_limit(const CaptureDriver* d) {
  uint32_t align = capture_frame_bytes(d);
  uint32_t most = 0xFFFFFFFFu - 36u;  // RIFF size = data + 36 must fit in 32 bits
  return most / align * align;
}

void fill_wave_header(const CaptureDriver* d, uint8_t out[WAVE_HEADER_BYTES]) {
  uint32_t channels = capture_channels(d);
  uint32_t bits = capture_sample_bytes(d) * 8;
  uint32_t rate = (uint32_t)d->sample_rate;
  memcpy(out, "RIFF", 4);
  put32(out + 4, d->data_bytes + 36);
  memcpy(out + 8, "WAVEfmt ", 8);
  put32(out + 16, 16);
  put16(out + 20, 1);  // integer PCM
  put16(out + 22, channels);
  put32(out + 24, rate);
  put32(out + 28, channels * bits * rate / 8);  // divide last
  put16(out + 32, channels * bits / 8);
  put16(out + 34, bits);
  memcpy(out + 36, "data", 4);
  put32(out + 40, d->data_bytes);
}

bool write_wave_header(CaptureDriver* d) {
  uint8_t header[WAVE_HEADER_BYTES];
  fill_wave_header(d, header);
  // Offset 0 comes back as 0; anything else means the seek failed, and writing
  // now would put the header over samples.
  if (SetFilePointer(d->file, 0, nullptr, FILE_BEGIN) != 0) return false;
  DWORD written = 0;
  WriteFile(d->file, header, WAVE_HEADER_BYTES, &written, nullptr);
  return written == WAVE_HEADER_BYTES;
}
