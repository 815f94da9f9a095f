// The built-in signals against their rule written out plainly, one sample at
// a time, a sin() (and exp()) per frame: the fast loops must give every
// sample the same, at every kind, rate, gain and channel count, for blocks
// that start and end part-way through a frame, near the sine's thousand-
// second wrap and beyond it. Runs natively and under wine, each against its
// own platform's sin().
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <vector>

#include "host/zrn32.h"

namespace {

const double kTwoPi = 6.283185307179586476925286766559;

// Full scale itself is given as the step below it: the largest value the
// formats hold, which converts to the same largest sample without a clip.
int32_t rule_mixed(double v) {
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return (int32_t)-2147483647 - 1;
  int32_t mixed = (int32_t)lrint(v);
  return mixed == MIX_FULL_SCALE ? MIX_FULL_SCALE - 1 : mixed;
}

double rule_noise(uint32_t seed, uint64_t frame) {
  uint64_t x = frame * 0x9E3779B97F4A7C15ull + seed;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return (double)(int64_t)x / 9223372036854775808.0;
}

double rule_value(const ZrnSignal* s, uint64_t frame, uint32_t channel) {
  double rate = s->rate > 0 ? s->rate : 48000.0;
  switch (s->kind) {
    case ZRN_SIGNAL_SINE:
      return sin(kTwoPi * s->hz * (double)(frame % (uint64_t)(rate * 1000)) / rate);
    case ZRN_SIGNAL_SWEEP: {
      double period = s->seconds > 0 ? s->seconds : 1.0;
      uint64_t length = (uint64_t)(period * rate);
      if (length == 0) length = 1;
      double t = (double)(frame % length) / rate;
      double f0 = s->hz > 0 ? s->hz : 20.0;
      double f1 = s->hz_end > f0 ? s->hz_end : f0 * 1000.0;
      double k = log(f1 / f0);
      return sin(kTwoPi * f0 * period / k * (exp(t / period * k) - 1.0));
    }
    case ZRN_SIGNAL_NOISE:
      return rule_noise(s->seed, frame);
    case ZRN_SIGNAL_NOISE_CHANNELS:
      return rule_noise(s->seed + channel * 0x85EBCA6Bu, frame);
    default:
      return 0.0;
  }
}

// Sample `sample` of a stream of `channels` channels, by the rule.
int32_t rule_sample(const ZrnSignal* s, uint64_t sample, uint32_t channels) {
  return rule_mixed(s->gain * MIX_FULL_SCALE *
                    rule_value(s, sample / channels, (uint32_t)(sample % channels)));
}

struct SignalCase {
  const char* name;
  int32_t kind;
  double hz;
  int32_t rate;  // 0: the source's own default
  double gain;
};

const SignalCase kCases[] = {
    {"sine 440 Hz at 44.1 kHz", ZRN_SIGNAL_SINE, 440, 44100, 1.0},
    {"sine 440 Hz, -6 dB", ZRN_SIGNAL_SINE, 440, 44100, 0.50118723362727224},
    {"sine 997.3 Hz at 48 kHz", ZRN_SIGNAL_SINE, 997.3, 48000, 1.0},
    {"sine 1 kHz at 11025 Hz", ZRN_SIGNAL_SINE, 1000, 11025, 0.7},
    {"sine 15 kHz at 96 kHz", ZRN_SIGNAL_SINE, 15000, 96000, 1.0},
    {"sine 90 kHz at 192 kHz", ZRN_SIGNAL_SINE, 90000, 192000, 1.0},
    {"sine 7 Hz at the default rate", ZRN_SIGNAL_SINE, 7, 0, 1.0},
    {"sine clipping at +12 dB", ZRN_SIGNAL_SINE, 440, 44100, 3.9810717055349722},
    {"sine far past full scale", ZRN_SIGNAL_SINE, 440, 8000, 1e6},
    {"sine at a tiny gain", ZRN_SIGNAL_SINE, 440, 44100, 1e-4},
    {"sine of 0 Hz", ZRN_SIGNAL_SINE, 0, 44100, 1.0},
    {"sine of a negative frequency", ZRN_SIGNAL_SINE, -440, 44100, 1.0},
    {"sine at a negative gain", ZRN_SIGNAL_SINE, 440, 44100, -1.0},
    {"sweep at 44.1 kHz", ZRN_SIGNAL_SWEEP, 20, 44100, 1.0},
    {"sweep at 8 kHz, +3.5 dB", ZRN_SIGNAL_SWEEP, 20, 8000, 1.4962356560944334},
    {"noise", ZRN_SIGNAL_NOISE, 0, 44100, 1.0},
    {"noise at +12 dB", ZRN_SIGNAL_NOISE, 0, 44100, 3.9810717055349722},
    {"noise, each channel its own", ZRN_SIGNAL_NOISE_CHANNELS, 0, 48000, 0.5},
    {"silence", ZRN_SIGNAL_SILENCE, 0, 44100, 1.0},
};

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, EverySampleAsTheRuleGivesIt) {
  const SignalCase& c = GetParam();
  ZrnSignal s{};
  s.kind = c.kind;
  s.hz = c.hz;
  s.hz_end = 20000;
  s.seconds = 2.5;
  s.gain = c.gain;
  s.seed = 12345;
  s.rate = c.rate;
  uint64_t rate = c.rate > 0 ? (uint64_t)c.rate : 48000;
  // Frames to start at: the first, part-way into the first second, across
  // the sine's thousand-second wrap, and late in a long take.
  const uint64_t starts[] = {0, 12345, rate * 1000 - 700, rate * 3600 + 3};
  // Block sizes in samples, odd ones included, so that blocks start and end
  // part-way through a frame.
  const uint32_t sizes[] = {1, 3, 511, 1024, 2 * 513 + 1};
  for (uint32_t channels = 1; channels <= 2; channels++) {
    for (uint64_t start : starts) {
      uint64_t sample = start * channels;
      for (uint32_t size : sizes) {
        std::vector<int32_t> got(size);
        zrn_signal_source(&s, 0, sample, got.data(), size, channels);
        size_t wrong = 0;
        uint64_t first_wrong = 0;
        for (uint32_t i = 0; i < size; i++) {
          if (got[i] == rule_sample(&s, sample + i, channels)) continue;
          if (!wrong++) first_wrong = sample + i;
        }
        EXPECT_EQ(wrong, 0u) << channels << " channels, block of " << size << " from sample "
                             << sample << "; first at sample " << first_wrong;
        sample += size;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Signals, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; p++)
                             n += isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

// A whole second of each sine, block after block as the mixer asks for it:
// every frame, so that a frame whose value lies near a rounding step, which
// the fast loop leaves to the rule, is met many times.
TEST(Signals, LongRunsOfSineFramesAsTheRuleGivesThem) {
  const double hzs[] = {440, 1000, 12345.6};
  for (double hz : hzs) {
    ZrnSignal s{};
    s.kind = ZRN_SIGNAL_SINE;
    s.hz = hz;
    s.gain = 1.0;
    s.rate = 44100;
    std::vector<int32_t> got(2048);
    size_t wrong = 0;
    for (uint64_t sample = 0; sample < 2 * 44100; sample += got.size()) {
      zrn_signal_source(&s, 0, sample, got.data(), (uint32_t)got.size(), 2);
      for (size_t i = 0; i < got.size(); i++) wrong += got[i] != rule_sample(&s, sample + i, 2);
    }
    EXPECT_EQ(wrong, 0u) << hz << " Hz";
  }
}

}  // namespace
