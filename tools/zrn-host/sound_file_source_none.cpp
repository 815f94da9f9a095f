// Sound-file sources in a build without libsndfile: every file is refused.
#include <string.h>

#include "tools/zrn-host/sound_file_source.h"

SoundFile* sound_file_open(const char*, SoundFileInfo*, std::string* why) {
  *why = "this build of zrn-host reads no sound files (built without libsndfile)";
  return nullptr;
}

void sound_file_set_gain(SoundFile*, double) {}
void sound_file_close(SoundFile*) {}

void sound_file_source(void*, uint32_t, uint64_t, int32_t* out, uint32_t samples, uint32_t) {
  memset(out, 0, samples * sizeof *out);
}
