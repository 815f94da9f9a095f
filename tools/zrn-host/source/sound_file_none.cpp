// Sound-file sources in a build without libsndfile and libsoxr: every file,
// standard input included, is refused.
#include <string.h>

#include "tools/zrn-host/source/sound_file.h"

SoundFile* sound_file_open(const char*, bool, StdinCopyProgressFn, void*, SoundFileInfo*,
                           std::string* why) {
  *why =
      "this build of zrn-host reads no sound files (built without libsndfile and libsoxr; the "
      "native build reads them)";
  return nullptr;
}

bool sound_file_set_output(SoundFile*, int32_t, uint32_t, std::string* why) {
  *why = "no sound files in this build";
  return false;
}
void sound_file_set_gain(SoundFile*, double) {}
uint64_t sound_file_output_frames(const SoundFile*) { return 0; }
bool sound_file_ended(const SoundFile*, uint64_t*, bool*) { return false; }
bool sound_file_short(const SoundFile*) { return false; }
const char* sound_file_early_cause(const SoundFile*) { return "a read failed"; }
void sound_file_close(SoundFile*) {}

void sound_file_source(void*, uint32_t, uint64_t, int32_t* out, uint32_t samples, uint32_t) {
  memset(out, 0, samples * sizeof *out);
}

// No copy of standard input is ever made here, so no line to keep.
void stdin_copy_set_stop_line(const char*) {}
