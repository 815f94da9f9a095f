// A sound file's frames remixed and resampled with libsoxr, as mixed
// samples. The file is read in order into a window of converted frames;
// drivers that mix the same frames in turn take them from the window.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "provider/host_api.h"
#include "tools/zrn-host/source/sound_file_state.h"

static uint64_t frames_at_rate(uint64_t frames, int32_t from, int32_t to) {
  if (frames == SOUND_FILE_UNKNOWN) return SOUND_FILE_UNKNOWN;
  // frames * to / from, rounded, without forming frames * to: both rates
  // are below 2^31, so the remainder's product fits.
  uint64_t f = (uint32_t)from, t = (uint32_t)to;
  return frames / f * t + (frames % f * t + f / 2) / f;
}

bool sound_file_set_output(SoundFile* f, int32_t rate, uint32_t channels, std::string* why) {
  uint32_t in_channels = (uint32_t)f->info.channels;
  if (channels < 1 || channels > 2 || in_channels > 2) {
    *why = "only 1 or 2 channels can be remixed to 1 or 2";
    return false;
  }
  if (rate <= 0) {
    *why = "no output rate";
    return false;
  }
  if (f->soxr) soxr_delete(f->soxr);
  f->soxr = nullptr;
  f->out_rate = rate;
  f->out_channels = channels;
  f->mid_channels = in_channels < channels ? in_channels : channels;
  f->out_frames = frames_at_rate(f->frames_expected, f->info.samplerate, rate);
  if (rate != f->info.samplerate) {
    // High quality (20-bit, flat to 95 % of the lower Nyquist frequency) is
    // beyond what 16-bit output can show; one thread, as the mixer is one.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    f->soxr =
        soxr_create(f->info.samplerate, rate, f->mid_channels, &error, &io, &quality, &runtime);
    if (!f->soxr) {
      *why = std::string("the resampler refuses ") + std::to_string(f->info.samplerate) +
             " Hz to " + std::to_string(rate) + " Hz: " + (error ? error : "no reason given");
      return false;
    }
  }
  return true;
}

void sound_file_set_gain(SoundFile* f, double gain) { f->gain = gain; }

uint64_t sound_file_output_frames(const SoundFile* f) { return f->out_frames; }

bool sound_file_ended(const SoundFile* f, uint64_t* delivered, bool* early) {
  if (!f->ended.load(std::memory_order_acquire)) return false;
  *delivered = f->delivered.load(std::memory_order_relaxed);
  *early = f->early.load(std::memory_order_relaxed);
  return true;
}

const char* sound_file_early_cause(const SoundFile* f) {
  if (!f->live) return "a read failed";
  // Main thread, once the source has ended: the mixer no longer writes `f`.
  static char cause[96];
  snprintf(cause, sizeof cause, "the stream, whose header counts %llu frames, ended",
           (unsigned long long)f->live_counted);
  return cause;
}

bool sound_file_short(const SoundFile* f) {
  return f->short_at_open || f->early.load(std::memory_order_relaxed);
}

// Appends `frames` frames of `mid_channels` channels to the window in the
// output's channels, no further than the exact count.
static void append_output(SoundFile* f, const double* mid, uint64_t frames) {
  if (f->out_frames != SOUND_FILE_UNKNOWN && f->produced + frames > f->out_frames)
    frames = f->out_frames - f->produced;
  size_t at = f->window.size();
  f->window.resize(at + (size_t)frames * f->out_channels);
  double* w = &f->window[at];
  if (f->mid_channels == f->out_channels) {
    memcpy(w, mid, (size_t)frames * f->out_channels * sizeof *w);
  } else {  // mono to stereo: the one channel in both
    for (uint64_t i = 0; i < frames; i++) w[2 * i] = w[2 * i + 1] = mid[i];
  }
  f->produced += frames;
}

// Reads, remixes and resamples the next piece of the file into the window.
// At the end of the input the resampler gives out what it holds; a file
// whose output falls short of the exact count is made up with silence (the
// resampler's last frames), so that the count stays exact.
static void convert_more(SoundFile* f) {
  uint32_t in_channels = (uint32_t)f->info.channels;
  size_t got = 0;
  if (!f->input_done) {
    f->in_block.resize((size_t)READ_FRAMES * in_channels);
    sf_count_t n = sf_readf_double(f->sf, f->in_block.data(), READ_FRAMES);
    got = n > 0 ? (size_t)n : 0;
    f->in_read += got;
    if (got < READ_FRAMES) {
      f->input_done = true;
      if (!f->live ? f->in_read < f->frames_expected : f->in_read < f->live_counted)
        f->early.store(true, std::memory_order_relaxed);
    }
  }
  const double* mid = f->in_block.data();
  if (in_channels > f->mid_channels) {  // stereo to mono: the mean of the two
    f->mid_block.resize(got);
    for (size_t i = 0; i < got; i++)
      f->mid_block[i] = 0.5 * (f->in_block[2 * i] + f->in_block[2 * i + 1]);
    mid = f->mid_block.data();
  }
  if (!f->soxr) {
    append_output(f, mid, got);
    if (f->input_done) f->flushed = true;
  } else {
    size_t room = (size_t)ceil((double)READ_FRAMES * f->out_rate / f->info.samplerate) + 64;
    f->out_block.resize(room * f->mid_channels);
    size_t used = 0;
    do {  // all of the piece goes in; at the end, until nothing comes out
      size_t idone = 0, odone = 0;
      soxr_process(f->soxr, f->input_done && used == got ? nullptr : mid + used * f->mid_channels,
                   got - used, &idone, f->out_block.data(), room, &odone);
      used += idone;
      append_output(f, f->out_block.data(), odone);
      if (f->input_done && used == got && odone == 0) f->flushed = true;
      if (idone == 0 && odone == 0) break;
    } while (used < got || (f->input_done && !f->flushed));
  }
  if (f->out_frames != SOUND_FILE_UNKNOWN && f->produced >= f->out_frames) f->flushed = true;
  if (f->flushed && f->out_frames != SOUND_FILE_UNKNOWN && f->produced < f->out_frames &&
      !f->early.load(std::memory_order_relaxed)) {
    f->window.resize(f->window.size() + (size_t)(f->out_frames - f->produced) * f->out_channels,
                     0.0);
    f->produced = f->out_frames;
  }
}

// Starts the file over, for a driver that asks for frames the window has let
// go. False for a live stream, which cannot be read again.
static bool rewind(SoundFile* f) {
  if (f->live || sf_seek(f->sf, 0, SEEK_SET) < 0) return false;
  if (f->soxr) soxr_clear(f->soxr);
  f->window.clear();
  f->window_first = f->produced = f->in_read = 0;
  f->input_done = f->flushed = false;
  return true;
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

// Lets go of the window's frames more than a second before `frame`, kept for
// drivers a few passes behind; in large steps, so that the window is not
// moved on every pass.
static void let_go(SoundFile* f, uint64_t frame) {
  uint32_t ch = f->out_channels;
  uint64_t keep = (uint64_t)f->out_rate + READ_FRAMES;
  if (frame <= f->window_first + 2 * keep) return;
  uint64_t drop = frame - keep - f->window_first;
  uint64_t held = f->window.size() / ch;
  if (drop > held) drop = held;
  f->window.erase(f->window.begin(), f->window.begin() + (ptrdiff_t)(drop * ch));
  f->window_first += drop;
}

// Fills `out` with output frames [frame, frame + frames) as mixed samples.
static void make_block(SoundFile* f, uint64_t frame, uint32_t frames, int32_t* out) {
  uint32_t ch = f->out_channels;
  memset(out, 0, (size_t)frames * ch * sizeof *out);
  if (frame < f->window_first && !rewind(f)) return;
  while (f->window_first + f->window.size() / ch < frame + frames && !f->flushed) {
    convert_more(f);
    let_go(f, frame);
  }
  uint64_t window_end = f->window_first + f->window.size() / ch;
  for (uint64_t i = frame < f->window_first ? f->window_first : frame;
       i < frame + frames && i < window_end; i++)
    for (uint32_t c = 0; c < ch; c++)
      out[(i - frame) * ch + c] =
          to_mixed(f->window[(size_t)(i - f->window_first) * ch + c], f->gain);
  if (f->flushed && frame + frames >= window_end && !f->ended.load(std::memory_order_relaxed)) {
    f->delivered.store(window_end, std::memory_order_relaxed);
    // Publishes `delivered` and `early` to sound_file_ended.
    f->ended.store(true, std::memory_order_release);
  }
}

void sound_file_source(void* context, uint32_t, uint64_t first_sample, int32_t* out,
                       uint32_t samples, uint32_t channels) {
  SoundFile* f = (SoundFile*)context;
  if (channels == 0 || channels != f->out_channels) {
    memset(out, 0, samples * sizeof *out);
    return;
  }
  if (f->cached_first != first_sample || f->cached.size() != samples) {
    f->cached.resize(samples);
    f->cached_first = first_sample;
    make_block(f, first_sample / channels, samples / channels, f->cached.data());
  }
  memcpy(out, f->cached.data(), samples * sizeof *out);
}
