// The filter's facts that zrn-host relies on, each taken from the module's own
// headers where it states them, so that the tool never types one again.
#pragma once

#include <stdint.h>

#include "capture/capture_limits.h"
#include "provider/provider_limits.h"

// What the ring the filter converts into holds at most: its 1 MiB less the
// bytes it never fills.
#define FILTER_RING_HOLDS (CAPTURE_RING_BYTES - RING_GAP_BYTES)

// The largest single write the filter's writer makes (a piece of the ring):
// a disk or a size limit with less room than this stops the file.
#define FILTER_PIECE_BYTES FLUSH_CHUNK_BYTES

// The longest file name the filter takes, its terminator not counted.
#define FILTER_NAME_BYTES (PROVIDER_TEXT_BYTES - 1u)

// The capture's header is the filter's WAVE_HEADER_BYTES (44), plain PCM.
// The most sample bytes its 32-bit sizes can count: the RIFF size, which is
// the data size plus 36, must fit in 32 bits. (The filter rounds this down to
// whole frames when it cuts a capture there.)
#define WAV_MAX_DATA_BYTES (0xFFFFFFFFull - 36u)
