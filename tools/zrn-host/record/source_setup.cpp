// Setting up a recording's source.
#include "tools/zrn-host/record/source_setup.h"

#include <math.h>
#include <string.h>

#include "tools/zrn-host/source/tap.h"

ZrnSignal builtin_signal(const RecordOptions* o) {
  ZrnSignal s{};
  s.gain = gain_from_db(o->gain_db);
  s.rate = o->rate;
  s.seed = o->noise_seed;
  switch (o->source) {
    case SOURCE_SINE:
      s.kind = ZRN_SIGNAL_SINE;
      s.hz = o->sine_hz;
      break;
    case SOURCE_SWEEP:
      // 20 Hz up to 20 kHz, or to 45 % of the rate when that is lower, once
      // over the whole recording; until stopped, once every 10 s.
      s.kind = ZRN_SIGNAL_SWEEP;
      s.hz = 20.0;
      s.hz_end = fmin(20000.0, 0.45 * o->rate);
      s.seconds = o->seconds > 0 ? o->seconds : 10.0;
      break;
    case SOURCE_NOISE:
      s.kind = ZRN_SIGNAL_NOISE_CHANNELS;
      break;
    default:
      s.kind = ZRN_SIGNAL_SILENCE;
      break;
  }
  return s;
}

SoundFile* open_file_source(RecordOptions* o, StdinCopyProgressFn progress, void* progress_context,
                            std::string* why, std::string* note) {
  SoundFileInfo info{};
  std::string cause;
  const char* path = o->source_path.c_str();
  std::string source = std::string("source '") + path + "'";
  // Until stopped, a stream is read as it comes (its end, or a stop, ends
  // the take); a file plays to its end as without --seconds.
  bool own_length = !o->seconds_given || (o->until_stopped && strcmp(path, "-") != 0);
  SoundFile* f = sound_file_open(path, !own_length, progress, progress_context, &info, &cause);
  if (!f) {
    *why = "cannot read " + source + ": " + cause;
    return nullptr;
  }
  int32_t rate = o->rate_given ? o->rate : info.rate;
  uint32_t channels = o->channels_given ? o->channels : info.channels;
  if (info.channels != 1 && info.channels != 2)
    *why =
        source + " has " + std::to_string(info.channels) + " channels; only 1 or 2 can be recorded";
  else if (!o->rate_given && (info.rate < 1000 || info.rate > 384000))
    *why = source + " is " + std::to_string(info.rate) +
           " Hz; only 1000 to 384000 Hz can be recorded (give --rate to resample it)";
  else if (own_length && info.frames == 0)
    *why = source + " holds no samples";
  else if (!sound_file_set_output(f, rate, channels, &cause))
    *why = source + ": " + cause;
  if (!why->empty()) {
    sound_file_close(f);
    return nullptr;
  }
  if (!info.short_note.empty()) *note = source + ": " + info.short_note;
  o->rate = rate;
  o->channels = channels;
  if (own_length) o->seconds = (double)sound_file_output_frames(f) / rate;
  sound_file_set_gain(f, gain_from_db(o->gain_db));
  return f;
}

bool source_fell_short(const SoundFile* f, const RecordOptions* o, std::string* note) {
  if (!f || !sound_file_short(f)) return false;
  uint64_t delivered = 0;
  bool early = false;
  if (sound_file_ended(f, &delivered, &early) && early)
    *note = "source '" + o->source_path + "': " + sound_file_early_cause(f) + " after " +
            std::to_string(delivered) + " frames; " +
            // Until stopped, a stream's end is the take's.
            (o->until_stopped && o->seconds == 0 ? "the take ends there"
                                                 : "the rest of the recording is silence");
  return true;
}
