// The 44-byte header of the capture file, plain PCM RIFF WAVE.
#pragma once

#include <stdint.h>

#include "capture/capture_limits.h"

struct CaptureDriver;

// The largest data size the header can describe: 2^32 - 37 bytes, rounded
// down to whole frames so that a capture cut there still ends on a frame.
uint32_t wave_data_limit(const CaptureDriver* d);

// Fills `out` with the header for the driver's format, rate and data_bytes.
void fill_wave_header(const CaptureDriver* d, uint8_t out[WAVE_HEADER_BYTES]);

// Control side or writer thread (under the flush lock). Seeks `file` to offset
// 0 and writes the header there in one 44-byte write, so no other write comes
// between its halves. True when all 44 bytes landed; when the seek fails
// nothing is written. A write that falls short lands only the leading bytes:
// the new RIFF size beside the old data size, which comes last, so even a cut
// header never counts more than the file holds, and the next header write
// mends it. The file position is left after what was written.
bool write_wave_header(CaptureDriver* d);
