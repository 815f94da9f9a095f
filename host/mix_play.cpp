// The mixer's streams: open beside the mix's start, a write where a paced mix
// would sleep, a close at its end.
#include "host/mix_play.h"

#include <stdio.h>

#include "host/host_internal.h"

// Mixer thread. The driver's pass as its card takes it: the mixed values
// (2^11 per 16-bit step) shifted down with the shift's rounding toward minus
// infinity and clipped to full scale; 8-bit samples unsigned, 128 the silence.
static void to_device_format(MixPlayDriver* d, const int32_t* in, uint32_t samples) {
  d->out.resize((size_t)samples * (d->bits / 8));
  uint8_t* out = d->out.data();
  for (uint32_t i = 0; i < samples; i++) {
    if (d->bits == 8) {
      int32_t v = in[i] >> 19;
      out[i] = (uint8_t)((v > 127 ? 127 : v < -128 ? -128 : v) + 128);
    } else {
      int32_t v = in[i] >> 11;
      v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
      out[2 * i] = (uint8_t)(v & 0xFF);
      out[2 * i + 1] = (uint8_t)((v >> 8) & 0xFF);
    }
  }
}

// Mixer thread, or the caller's on a failed open. Closes every stream still
// open, keeping its counts as they were before the drain (whose end the
// server may count as one more underrun) for the state. The first drain
// that does not play out is kept as the failure, when none came before.
static void close_all(MixPlay* p, bool drain) {
  for (uint32_t i = 0; i < p->drivers.size(); i++) {
    MixPlayDriver& d = p->drivers[i];
    if (!d.stream) continue;
    PlayStream* s = d.stream;
    {
      std::lock_guard<std::mutex> hold(p->closing);
      p->last_latency_us[i] = play_latency_us(s);
      p->last_underruns[i] = play_underruns(s);
      d.stream = nullptr;  // from here no reader of the state touches `s`
    }
    std::string why;
    if (!play_close(s, drain, &why) && !p->failed.load(std::memory_order_relaxed)) {
      p->failure = why + ", while what was queued played out";
      for (uint32_t k = 0; k < p->drivers.size(); k++)
        p->failed_at[k] = p->drivers[k].frames_played;
      p->failed_after_mix = true;
      // Publishes the three above to the readers of the state.
      p->failed.store(1, std::memory_order_release);
    }
  }
}

bool mix_play_open(MixPlay* p, const ZrnPlay* config, ZrnDriver* const* drivers, uint32_t count,
                   std::string* why) {
  if (!config->on) return true;
  p->drivers = std::vector<MixPlayDriver>(count);
  p->failed_at = std::vector<uint64_t>(count, 0);
  p->last_latency_us = std::vector<uint64_t>(count, 0);
  p->last_underruns = std::vector<int64_t>(count, 0);
  for (uint32_t i = 0; i < count; i++) {
    MixPlayDriver& d = p->drivers[i];
    uint32_t format = zrn_driver_format(drivers[i]);
    d.rate = zrn_driver_rate(drivers[i]);
    d.channels = (format & FORMAT_STEREO) ? 2 : 1;
    d.bits = (format & FORMAT_16BIT) ? 16 : 8;
    uint32_t pass_frames = zrn_driver_build_bytes(drivers[i]) / 4 / d.channels;
    d.stream = play_open(d.rate, d.channels, d.bits, pass_frames, config->queue_ms, config->name,
                         &d.facts, why);
    if (!d.stream) {
      *why = "cannot play driver " + std::to_string(i + 1) + ": " + *why;
      close_all(p, false);
      return false;
    }
  }
  p->on = true;
  return true;
}

bool mix_play_pass(MixPlay* p, uint32_t index, const int32_t* buffer, uint32_t samples,
                   const std::atomic<int>* stop) {
  if (!p->on || p->failed.load(std::memory_order_relaxed)) return false;
  MixPlayDriver& d = p->drivers[index];
  to_device_format(&d, buffer, samples);
  std::string why;
  if (play_write(d.stream, d.out.data(), (uint32_t)d.out.size(), stop, &why)) {
    d.frames_played += samples / d.channels;
    return true;
  }
  p->failure = why;
  for (uint32_t i = 0; i < p->drivers.size(); i++) p->failed_at[i] = p->drivers[i].frames_played;
  // Publishes `failure` and `failed_at` to the readers of the state.
  p->failed.store(1, std::memory_order_release);
  close_all(p, false);
  return false;
}

void mix_play_close(MixPlay* p, bool stopped) { close_all(p, !stopped); }

int mix_play_state(MixPlay* p, uint32_t index, ZrnPlayState* out) {
  if (!p->on || index >= p->drivers.size()) return 0;
  *out = ZrnPlayState{};
  MixPlayDriver& d = p->drivers[index];
  // Pairs with the release in mix_play_pass: `failure` and `failed_at` are whole.
  out->failed = p->failed.load(std::memory_order_acquire);
  if (out->failed) {
    out->failed_at_frame = p->failed_at[index];
    out->failed_after_mix = p->failed_after_mix ? 1 : 0;
    snprintf(out->failure, sizeof out->failure, "%s", p->failure.c_str());
  }
  snprintf(out->device, sizeof out->device, "%s", d.facts.device.c_str());
  snprintf(out->server, sizeof out->server, "%s", d.facts.server.c_str());
  std::lock_guard<std::mutex> hold(p->closing);
  PlayStream* s = d.stream;  // let go of only under `closing`
  out->playing = s != nullptr;
  out->latency_us = s ? play_latency_us(s) : p->last_latency_us[index];
  out->underruns = s ? play_underruns(s) : p->last_underruns[index];
  return 1;
}

ZRN_HOST_API int zrn_play_probe(ZrnPlayState* out) {
  *out = ZrnPlayState{};
  PlayFacts facts;
  std::string why;
  bool ok = play_probe(&facts, &why);
  snprintf(out->device, sizeof out->device, "%s", facts.device.c_str());
  snprintf(out->server, sizeof out->server, "%s", facts.server.c_str());
  if (!ok) snprintf(out->failure, sizeof out->failure, "%s", why.c_str());
  return ok ? 1 : 0;
}
