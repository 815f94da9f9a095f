// What zrn-host's gate lets wait for a file at --speed max, alone, so that a
// test of the host's mixer can set the gate as the tool sets it.
#pragma once

#include "tools/zrn-host/filter_facts.h"

// The ring, less one piece the writer may have put in the file before it
// frees the piece's ring space, less as much again for the pass that follows.
#define GATE_BYTES (FILTER_RING_HOLDS - 0x10000u)
