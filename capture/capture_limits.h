// The capture's sizes and periods, alone: the ring's size, the writer's
// period and largest write, the header's size. The module's own headers take
// them from here, and so can a program that needs the figures without the
// module's records.
#pragma once

#define CAPTURE_RING_BYTES 0x100000u  // 1 MiB
#define RING_GAP_BYTES 2u             // never filled, so that full != empty

// The writer's wait between flushes. A host that renders on the platform's
// render clock moves it (the loop is described at the top of host/mixer.cpp).
#define IO_POLL_MS 300u
#define FLUSH_CHUNK_BYTES 0x8000u  // the largest single file write

#define WAVE_HEADER_BYTES 44u  // the capture file's header, plain PCM RIFF WAVE
