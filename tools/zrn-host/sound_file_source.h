// A sound file as a mixer source. Built on libsndfile where the build has it;
// without it every file is refused with a clear reason.
#pragma once

#include <stdint.h>

#include <string>

struct SoundFile;

struct SoundFileInfo {
  int32_t rate;  // Hz
  uint32_t channels;
  uint64_t frames;
};

// Control side. Opens `path` for reading; null with `why` set when it cannot
// be read as sound. Any channel count is reported; the caller decides.
SoundFile* sound_file_open(const char* path, SoundFileInfo* info, std::string* why);
// Linear gain applied to every sample (1.0 keeps 16-bit files bit for bit).
void sound_file_set_gain(SoundFile* file, double gain);
void sound_file_close(SoundFile* file);

// A ZrnSourceFn over an open SoundFile; mixer thread only. Frame f of the
// block is frame f of the file for every driver; past the end, or when a read
// fails, silence. The mixer's channel count must be the file's.
void sound_file_source(void* file, uint32_t driver_index, uint64_t first_sample, int32_t* out,
                       uint32_t samples, uint32_t channels);
