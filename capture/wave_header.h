// The 44-byte header of the capture file, plain PCM RIFF WAVE.
#pragma once

#include <stdint.h>

struct CaptureDriver;

#define WAVE_HEADER_BYTES 44u

// The largest data size the header can describe: 2^32 - 37 bytes, rounded
// down to whole frames so that a capture cut there still ends on a frame.
uint32_t wave_data_limit(const CaptureDriver* d);

// Fills `out` with the header for the driver's format, rate and data_bytes.
void fill_wave_header(const CaptureDriver* d, uint8_t out[WAVE_HEADER_BYTES]);

// Control side or writer thread (under the flush lock). Seeks `file` to offset
// 0 and writes the header there in one 44-byte write, so it is never torn into
// old and new halves. True when all 44 bytes landed; when the seek fails
// nothing is written. The file position is left after the header.
bool write_wave_header(CaptureDriver* d);
