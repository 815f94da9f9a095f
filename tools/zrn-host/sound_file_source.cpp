// A sound file read by libsndfile, as mixed samples.
#include "tools/zrn-host/sound_file_source.h"

#include <math.h>
#include <sndfile.h>
#include <string.h>

#include <vector>

#include "provider/host_api.h"

struct SoundFile {
  SNDFILE* sf;
  SF_INFO info;
  double gain;
  // The last block read: several drivers mix the same frames in turn.
  uint64_t cached_first = UINT64_MAX;
  std::vector<int32_t> cached;
  std::vector<double> decoded;
};

SoundFile* sound_file_open(const char* path, SoundFileInfo* info, std::string* why) {
  SF_INFO sfi{};
  SNDFILE* sf = sf_open(path, SFM_READ, &sfi);
  if (!sf) {
    *why = sf_strerror(nullptr);
    return nullptr;
  }
  if (sfi.channels <= 0 || sfi.samplerate <= 0 || sfi.frames < 0) {
    sf_close(sf);
    *why = "no usable rate or channel count";
    return nullptr;
  }
  SoundFile* f = new SoundFile;
  f->sf = sf;
  f->info = sfi;
  f->gain = 1.0;
  info->rate = sfi.samplerate;
  info->channels = (uint32_t)sfi.channels;
  info->frames = (uint64_t)sfi.frames;
  return f;
}

void sound_file_set_gain(SoundFile* f, double gain) { f->gain = gain; }

void sound_file_close(SoundFile* f) {
  if (!f) return;
  sf_close(f->sf);
  delete f;
}

// libsndfile's full scale is 1.0, that of mixed samples 2^26: a 16-bit sample
// s arrives as s / 2^15 and leaves as s << 11, exactly. Float files may hold
// values beyond 1.0; they stay beyond full scale, up to what 32 bits hold.
static int32_t to_mixed(double v, double gain) {
  double x = floor(v * (double)MIX_FULL_SCALE * gain + 0.5);
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return (int32_t)x;
}

void sound_file_source(void* context, uint32_t, uint64_t first_sample, int32_t* out,
                       uint32_t samples, uint32_t channels) {
  SoundFile* f = (SoundFile*)context;
  if (channels == 0 || channels != (uint32_t)f->info.channels) {
    memset(out, 0, samples * sizeof *out);
    return;
  }
  if (f->cached_first != first_sample || f->cached.size() != samples) {
    f->cached.assign(samples, 0);
    f->decoded.resize(samples);
    f->cached_first = first_sample;
    uint64_t frame = first_sample / channels;
    uint32_t frames = samples / channels;
    if (frame < (uint64_t)f->info.frames && sf_seek(f->sf, (sf_count_t)frame, SEEK_SET) >= 0) {
      sf_count_t got = sf_readf_double(f->sf, f->decoded.data(), frames);
      for (sf_count_t i = 0; i < got * (sf_count_t)channels; i++)
        f->cached[i] = to_mixed(f->decoded[i], f->gain);
    }
  }
  memcpy(out, f->cached.data(), samples * sizeof *out);
}
