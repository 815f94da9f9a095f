// The mixer's side of playing (ZrnPlay): a stream per driver, the pass
// converted to the driver's format and written, and what the streams did,
// kept for zrn_mixer_play_state. The mixer calls these beside its start, its
// pacing step and its end; the device itself is host/playback.h.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/playback.h"
#include "host/zrn32.h"

struct MixPlayDriver {
  PlayStream* stream = nullptr;  // mixer thread, once started; null once closed
  int32_t rate = 0;
  uint32_t channels = 0;
  uint32_t bits = 0;
  std::vector<uint8_t> out;    // mixer thread: the pass in the device's format
  PlayFacts facts;             // set at the open, read-only after
  uint64_t frames_played = 0;  // mixer thread: frames the stream took
};

struct MixPlay {
  bool on = false;  // set at the open, read-only after
  std::vector<MixPlayDriver> drivers;
  std::atomic<int> failed{0};       // mixer thread stores once, after `failure` and `failed_at`
  std::string failure;              // mixer thread, before `failed`
  std::vector<uint64_t> failed_at;  // per driver, frames played; as `failure`
  bool failed_after_mix = false;    // as `failure`: while what was queued played out
  // Counts frozen at the close, so that the state stays readable until the join.
  std::mutex closing;  // held while a stream closes and while the state is read
  std::vector<uint64_t> last_latency_us;
  std::vector<int64_t> last_underruns;
};

// Caller's thread, in zrn_mixer_start. With `config->on`, opens a stream for
// each driver; false with `why` (every stream opened closed again) when one
// cannot. Off, true and nothing opened.
bool mix_play_open(MixPlay* p, const ZrnPlay* config, ZrnDriver* const* drivers, uint32_t count,
                   std::string* why);

// Mixer thread, after the filter had the pass: plays driver `index`'s build
// buffer (`samples` interleaved), blocking until its stream has room. True
// while playing; false when not playing (never opened, or stopped by a
// failure), and then the caller paces itself. The first failure closes every
// stream and is kept with the frames each driver's stream had taken.
bool mix_play_pass(MixPlay* p, uint32_t index, const int32_t* buffer, uint32_t samples,
                   const std::atomic<int>* stop);

// Mixer thread, at the mix's end: drains (unless `stopped`) and closes each
// stream still open. A drain that does not play out is kept as a failure,
// as one mid-mix is, but marked as after the mix.
void mix_play_close(MixPlay* p, bool stopped);

// Any thread. As zrn_mixer_play_state.
int mix_play_state(MixPlay* p, uint32_t index, ZrnPlayState* out);
