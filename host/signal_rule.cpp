// The built-in signals' rule, each sample a pure function of its position,
// as the source has always worked it out: a sin() (and for the sweep an
// exp()) per frame. The faster loops in signals.cpp give the same samples
// and fall back on this for those they cannot tell. It stays alone in its
// file, as it was written (its steps in signal_steps.h), so that it compiles
// the same way: where the processor keeps excess precision in its
// registers, the rounding of each step depends on where the compiler stores
// it.
#include <math.h>

#include "host/host_internal.h"
#include "host/signal_steps.h"
#include "host/zrn32.h"

static double signal_at(const ZrnSignal* s, uint64_t frame, uint32_t channel) {
  double rate = s->rate > 0 ? s->rate : 48000.0;
  switch (s->kind) {
    case ZRN_SIGNAL_SINE:
      return sin(k_two_pi * s->hz * (double)(frame % (uint64_t)(rate * 1000)) / rate);
    case ZRN_SIGNAL_SWEEP: {
      double period = s->seconds > 0 ? s->seconds : 1.0;
      uint64_t length = (uint64_t)(period * rate);
      if (length == 0) length = 1;
      double t = (double)(frame % length) / rate;
      double f0 = s->hz > 0 ? s->hz : 20.0;
      double f1 = s->hz_end > f0 ? s->hz_end : f0 * 1000.0;
      double k = log(f1 / f0);
      return sin(k_two_pi * f0 * period / k * (exp(t / period * k) - 1.0));
    }
    case ZRN_SIGNAL_NOISE:
      return noise_at(s->seed, frame);
    case ZRN_SIGNAL_NOISE_CHANNELS:
      return noise_at(channel_seed(s->seed, channel), frame);
    default:
      return 0.0;
  }
}

void signal_rule(const ZrnSignal* s, uint64_t first_sample, int32_t* out, uint32_t samples,
                 uint32_t channels) {
  if (channels == 0) channels = 1;
  // Every kind but independent noise has one value per frame: worked out once
  // and given to each channel, the same bits as one per sample at a fraction
  // of the cost (a sine's sin() is most of a render's work).
  bool per_channel = s->kind == ZRN_SIGNAL_NOISE_CHANNELS;
  uint64_t frame = first_sample / channels;
  uint32_t channel = (uint32_t)(first_sample % channels);
  int32_t value = 0;
  for (uint32_t i = 0; i < samples; i++) {
    if (i == 0 || channel == 0 || per_channel)
      value = to_mixed(s->gain * MIX_FULL_SCALE * signal_at(s, frame, channel));
    out[i] = value;
    if (++channel == channels) {
      channel = 0;
      frame++;
    }
  }
}
