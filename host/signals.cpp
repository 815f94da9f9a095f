// Built-in signal sources: each sample a pure function of its position.
//
// A block is worked out a frame at a time into a short run of values, each
// kind in a loop of its own (no choice made per sample), and the run is then
// given to every channel. The sine is the costly kind: a call of sin() a
// frame was most of a render's work. It is now taken from a reduction and a
// polynomial that come within a known distance of sin(), and a frame whose
// value lies so close to a rounding step that the distance could move it is
// worked out as before, with sin() itself: each sample is the one the plain
// rule (signal_rule.cpp) gives, on every platform and at every speed.
#include <float.h>
#include <math.h>

#include "host/host_internal.h"
#include "host/signal_steps.h"
#include "host/zrn32.h"

// One frame's value by the rule, for the kinds with one value per frame.
static int32_t plain_sample(const ZrnSignal* s, uint64_t frame) {
  int32_t value;
  signal_rule(s, frame, &value, 1, 1);
  return value;
}

// Frames worked out at a time, on the stack.
#define SIGNAL_RUN_FRAMES 512u

// pi/2 in three pieces, the first two of at most 23 bits, so that k times
// either is exact for any k below 2^30.
static const double k_half_pi_1 = 0x1.921fb4p+0;
static const double k_half_pi_2 = 0x1.4442dp-24;
static const double k_half_pi_3 = 0x1.8469898cc5170p-48;
static const double k_two_over_pi = 0.63661977236758134308;
// The arguments the reduction is exact for: k below 2^30.
static const double k_reduce_limit = 1.6e9;

// How far the value worked out here may lie from the rule's, in mixed
// units: the scale times the distance to sin() (1e-15 here, a few units in
// the last place for the system's sin(), and 1e-12 allowed for both), plus
// the rounding of the product. Where the platform keeps excess precision,
// the rule's argument may also round up to two units in its last place away
// from the one here, which moves sin() by up to 4.5e-16 times the argument;
// without it the two arguments are the same bits.
static const bool k_excess_precision = FLT_EVAL_METHOD != 0;
static const double k_sine_distance = 1e-12;
static const double k_argument_distance = k_excess_precision ? 4.5e-16 : 1e-18;
static const double k_product_distance = 1e-6;

// Rounds to the nearest whole number (halves to even) by adding and taking
// away 1.5 * 2^52, for |y| < 2^51; where the platform keeps excess
// precision that sum is not rounded, and a truncation does it instead
// (halves away from 0; a half is never taken as told either way).
__attribute__((always_inline)) static inline double whole_near(double y) {
  if (k_excess_precision) return y >= 0 ? (double)(int64_t)(y + 0.5) : -(double)(int64_t)(0.5 - y);
  const double shift = 0x1.8p52;
  return (y + shift) - shift;
}

// sin(x) for 0 <= x < k_reduce_limit, within 1e-15 of the true value: x less
// the nearest multiple k of pi/2 (each product exact, each difference exact
// or within 2^-52), then the Taylor series of sin or cos to terms below
// 1e-19 on [-pi/4, pi/4], by the quarter turn k falls in. No branch, so
// that a run of frames goes through it side by side in vector registers.
__attribute__((always_inline)) static inline double sin_close(double x) {
  double k = whole_near(x * k_two_over_pi);
  double r = ((x - k * k_half_pi_1) - k * k_half_pi_2) - k * k_half_pi_3;
  double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  // Estrin's pairing: a shorter chain than one product after another.
  double s1 = -1.0 / 6 + r2 * (1.0 / 120), s2 = -1.0 / 5040 + r2 * (1.0 / 362880);
  double s3 = -1.0 / 39916800 + r2 * (1.0 / 6227020800),
         s4 = -1.0 / 1307674368000 + r2 * (1.0 / 355687428096000);
  double sin_r = r + r * r2 * ((s1 + r4 * s2) + r8 * (s3 + r4 * s4));
  double c1 = -0.5 + r2 * (1.0 / 24), c2 = -1.0 / 720 + r2 * (1.0 / 40320);
  double c3 = -1.0 / 3628800 + r2 * (1.0 / 479001600),
         c4 = -1.0 / 87178291200 + r2 * (1.0 / 20922789888000);
  double c5 = -1.0 / 6402373705728000;
  double cos_r = 1.0 + r2 * ((c1 + r4 * c2) + r8 * ((c3 + r4 * c4) + r8 * c5));
  // The quarter: k less the nearest multiple of 4, one of -2 .. 2.
  double quarter = k - 4.0 * whole_near(k * 0.25);
  double turned = fabs(quarter) == 1.0 ? cos_r : sin_r;
  return ((fabs(quarter) == 2.0) | (quarter == -1.0)) ? -turned : turned;
}

// A value no mixed sample has: the mark of a frame left to the rule.
static const double k_left_to_rule = 1e300;

// The mixed value of sin(x) at `scale`, as to_mixed(scale * sin(x)) gives
// it, as a whole number; k_left_to_rule when it cannot be told from
// sin_close(x) alone (the caller then works the sample out by the rule).
__attribute__((always_inline)) static inline double sine_mixed(double x, double scale) {
  double v = scale * sin_close(x);
  double kept = v > 2147483647.0 ? 2147483647.0 : v < -2147483648.0 ? -2147483648.0 : v;
  double whole = whole_near(kept);
  // The rule rounds to the same whole number unless a step between two (a
  // half) lies within the distance the two values may be apart. NaN fails.
  double off = fabs(kept - whole);
  double distance = fabs(scale) * (k_sine_distance + k_argument_distance * x) + fabs(v) * 2.3e-16 +
                    k_product_distance;
  bool safe = (off <= 0.5 - distance) & (x >= 0) & (x < k_reduce_limit);
  return safe ? whole : k_left_to_rule;
}

// Fills values[0..count) with the sine's mixed values for frames `frame` on.
static void sine_values(const ZrnSignal* s, uint64_t frame, uint32_t count, int32_t* values) {
  double rate = s->rate > 0 ? s->rate : 48000.0;
  uint64_t period = (uint64_t)(rate * 1000);
  double turn = k_two_pi * s->hz;
  double scale = s->gain * MIX_FULL_SCALE;
  // The position in the period, counted on rather than taken modulo each
  // frame; (double)n is exact.
  uint64_t n = frame % period;
  double wholes[SIGNAL_RUN_FRAMES];
  uint32_t done = 0;
  while (done < count) {
    uint32_t run = count - done < SIGNAL_RUN_FRAMES ? count - done : SIGNAL_RUN_FRAMES;
    if (period - n < run) run = (uint32_t)(period - n);
    double position = (double)n;
    // A signed index: its conversion to double has a vector form.
    for (int32_t i = 0; i < (int32_t)run; i++) {
      // The rule's argument, the same steps in the same order.
      double x = turn * (position + (double)i) / rate;
      wholes[i] = sine_mixed(x, scale);
    }
    for (uint32_t i = 0; i < run; i++)
      values[done + i] = wholes[i] != k_left_to_rule ? at_most_full_scale((int32_t)wholes[i])
                                                     : plain_sample(s, frame + done + i);
    done += run;
    n += run;
    if (n == period) n = 0;
  }
}

// The sweep the same way; exp() stays, once a frame.
static void sweep_values(const ZrnSignal* s, uint64_t frame, uint32_t count, int32_t* values) {
  double rate = s->rate > 0 ? s->rate : 48000.0;
  double period = s->seconds > 0 ? s->seconds : 1.0;
  uint64_t length = (uint64_t)(period * rate);
  if (length == 0) length = 1;
  double f0 = s->hz > 0 ? s->hz : 20.0;
  double f1 = s->hz_end > f0 ? s->hz_end : f0 * 1000.0;
  double k = log(f1 / f0);
  double scale = s->gain * MIX_FULL_SCALE;
  uint64_t n = frame % length;
  for (uint32_t i = 0; i < count; i++) {
    double t = (double)n / rate;
    double x = k_two_pi * f0 * period / k * (exp(t / period * k) - 1.0);
    double whole = sine_mixed(x, scale);
    values[i] =
        whole != k_left_to_rule ? at_most_full_scale((int32_t)whole) : plain_sample(s, frame + i);
    if (++n == length) n = 0;
  }
}

// Fills values[0..count) with the mixed values of a kind that has one value
// per frame, for frames `frame` on.
static void frame_values(const ZrnSignal* s, uint64_t frame, uint32_t count, int32_t* values) {
  double scale = s->gain * MIX_FULL_SCALE;
  switch (s->kind) {
    case ZRN_SIGNAL_SINE:
      sine_values(s, frame, count, values);
      return;
    case ZRN_SIGNAL_SWEEP:
      sweep_values(s, frame, count, values);
      return;
    case ZRN_SIGNAL_NOISE:
      for (uint32_t i = 0; i < count; i++)
        values[i] = to_mixed(scale * noise_at(s->seed, frame + i));
      return;
    default:
      for (uint32_t i = 0; i < count; i++) values[i] = 0;
      return;
  }
}

ZRN_HOST_API void zrn_signal_source(void* signal, uint32_t, uint64_t first_sample, int32_t* out,
                                    uint32_t samples, uint32_t channels) {
  const ZrnSignal* s = (const ZrnSignal*)signal;
  if (channels == 0) channels = 1;
  uint64_t frame = first_sample / channels;
  uint32_t channel = (uint32_t)(first_sample % channels);
  // Where the platform keeps excess precision, the rule's steps round
  // where its compiled code stores them, which a loop written afresh would
  // not match bit for bit: every kind but the sine is the rule's own loop.
  if (k_excess_precision && s->kind != ZRN_SIGNAL_SINE) {
    signal_rule(s, first_sample, out, samples, channels);
    return;
  }
  uint32_t i = 0;
  if (s->kind == ZRN_SIGNAL_NOISE_CHANNELS) {
    // Each channel its own: a value per sample.
    double scale = s->gain * MIX_FULL_SCALE;
    for (; i < samples; i++) {
      out[i] = to_mixed(scale * noise_at(channel_seed(s->seed, channel), frame));
      if (++channel == channels) {
        channel = 0;
        frame++;
      }
    }
    return;
  }
  // Every other kind has one value per frame, given to each channel. A block
  // may start and end part-way through a frame.
  int32_t values[SIGNAL_RUN_FRAMES];
  if (channel != 0 && samples > 0) {
    frame_values(s, frame++, 1, values);
    for (; channel < channels && i < samples; channel++) out[i++] = values[0];
  }
  uint64_t whole = (samples - i) / channels;
  while (whole > 0) {
    uint32_t run = whole < SIGNAL_RUN_FRAMES ? (uint32_t)whole : SIGNAL_RUN_FRAMES;
    if (channels == 1) {
      frame_values(s, frame, run, out + i);
      i += run;
    } else {
      frame_values(s, frame, run, values);
      for (uint32_t f = 0; f < run; f++)
        for (uint32_t c = 0; c < channels; c++) out[i++] = values[f];
    }
    frame += run;
    whole -= run;
  }
  if (i < samples) {
    frame_values(s, frame, 1, values);
    while (i < samples) out[i++] = values[0];
  }
}
