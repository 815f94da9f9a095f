// The host's sound device: one playback stream per driver on the system's
// sound server, whose blocking write paces the mix. CMake picks the
// implementation per platform: the PulseAudio client library natively
// (playback_pulse.cpp), the Windows wave-out API on Windows
// (playback_waveout.cpp), which wine routes to the same server.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

struct PlayStream;

// What the device can tell about itself, for ZrnPlayState.
struct PlayFacts {
  std::string device;  // the sink (or the device's own name); "" when unknown
  std::string server;  // where the server was reached; "" when the platform does not say
};

// Caller's thread. Reaches the server the environment names and says what
// a stream would play on; false with `why` when there is none to reach or
// the sink it names does not exist. Leaves nothing open.
bool play_probe(PlayFacts* facts, std::string* why);

// Caller's thread. Opens a stream at the driver's rate, channels (1 or 2)
// and bits (8 or 16), that queues four passes of `pass_frames` each, or
// `queue_ms` of audio when that is more. Null with `why` when it cannot.
// `name` is how the server lists the stream.
PlayStream* play_open(int32_t rate, uint32_t channels, uint32_t bits, uint32_t pass_frames,
                      uint32_t queue_ms, const char* name, PlayFacts* facts, std::string* why);

// Mixer thread. Queues `bytes` of samples in the stream's format, blocking
// until the device has room: the device's clock paces the caller. Returns
// within about 20 ms of `*stop` being set (true, the rest not queued). False
// with `why` once the stream has failed (the server went away, or stopped
// taking audio for seconds); the stream is then only good for play_close.
bool play_write(PlayStream* s, const void* samples, uint32_t bytes, const std::atomic<int>* stop,
                std::string* why);

// Any thread. The stream's latency as last measured (what is queued and not
// heard yet), in microseconds, and the underruns the server has counted on
// it; -1 when the platform does not count them.
uint64_t play_latency_us(PlayStream* s);
int64_t play_underruns(PlayStream* s);

// Mixer thread. With `drain`, waits (a few seconds at most) until what is
// queued has been played; then closes the stream. False with `why` when a
// drain was asked and what was queued did not all play (the server went
// away, or did not play it out in time). Null is passed over.
bool play_close(PlayStream* s, bool drain, std::string* why);
