// libsndfile reading a file through a WavIo (the file inspect, repair or join
// holds), and what its log says of the header's sizes. Only in a build with
// libsndfile.
#pragma once

#include <sndfile.h>
#include <stdint.h>

#include <string>

#include "tools/zrn-host/wav/wav_check.h"

// libsndfile's position in the file it reads through `io`. A read that
// fails within the length reads as the end, and sets `io->read_failed`.
struct SoundReader {
  WavIo* io;
  uint64_t pos;
};

// The virtual io over a SoundReader, for sf_open_virtual.
extern SF_VIRTUAL_IO k_sound_reader_io;

// The line of libsndfile's log on `sf` where a size in the header is not the
// one the file's length gives ("LABEL : N (should be M)"), trimmed; "" when
// there is none. On such a file libsndfile counts only the frames that are
// there, silently.
std::string sound_size_line(SNDFILE* sf);
