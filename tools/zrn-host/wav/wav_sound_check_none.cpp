// RF64, Wave64 and FLAC files in a build without libsndfile: left unchecked,
// as inspect found them.
#include "tools/zrn-host/wav/wav_check.h"

void wav_check_sound(WavIo*, WavFile*) {}
