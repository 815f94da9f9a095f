// The sound device where PulseAudio's client library is (PulseAudio itself,
// or PipeWire through its pulse server). The asynchronous API rather than
// the simple one: only it hears the server's underrun notices and reads the
// stream's latency. Each stream has its own connection and event thread, as
// each driver would have its own card; PULSE_SERVER and PULSE_SINK are read
// by the library itself, as its own tools read them.
#include <pulse/pulseaudio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "host/playback.h"

// How long a stream may refuse audio before it counts as failed: a server
// that is stopped, or wedged, does not hold the mix forever.
#define PLAY_STALL_MS 5000
// How often the event thread wakes a waiting writer, so that it sees a stop.
#define PLAY_TICK_US 20000

struct PlayStream {
  pa_threaded_mainloop* loop;
  pa_context* context;
  pa_stream* stream;
  pa_time_event* tick;                  // event thread; wakes the writer each PLAY_TICK_US
  size_t queue_bytes;                   // what the stream holds queued at most (its target length)
  std::atomic<uint64_t> latency_us{0};  // mixer thread stores after each write; any reads
  std::atomic<int64_t> underruns{0};    // event thread adds; any reads
  int drained = -1;  // the drain's answer (1 played out, 0 not); under the loop's lock
};

// Event thread, all of the callbacks: each wakes whoever waits on the loop.
static void on_context_state(pa_context*, void* loop) {
  pa_threaded_mainloop_signal((pa_threaded_mainloop*)loop, 0);
}
static void on_stream_state(pa_stream*, void* loop) {
  pa_threaded_mainloop_signal((pa_threaded_mainloop*)loop, 0);
}
static void on_writable(pa_stream*, size_t, void* loop) {
  pa_threaded_mainloop_signal((pa_threaded_mainloop*)loop, 0);
}
static void on_underflow(pa_stream*, void* stream) {
  PlayStream* s = (PlayStream*)stream;
  s->underruns.fetch_add(1, std::memory_order_relaxed);
}
static void on_tick(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* stream) {
  PlayStream* s = (PlayStream*)stream;
  pa_threaded_mainloop_signal(s->loop, 0);
  struct timeval at;
  api->time_restart(e, pa_timeval_add(pa_gettimeofday(&at), PLAY_TICK_US));
}
static void on_drained(pa_stream*, int success, void* stream) {
  PlayStream* s = (PlayStream*)stream;
  s->drained = success ? 1 : 0;
  pa_threaded_mainloop_signal(s->loop, 0);
}

// With the loop locked. The context's failure as text.
static std::string context_error(pa_context* c, const char* what) {
  return std::string(what) + ": " + pa_strerror(pa_context_errno(c));
}

// Frees what `s` holds, the loop stopped first; with the loop unlocked.
static void free_stream(PlayStream* s) {
  if (s->loop) pa_threaded_mainloop_stop(s->loop);
  if (s->tick) pa_threaded_mainloop_get_api(s->loop)->time_free(s->tick);
  if (s->stream) {
    pa_stream_disconnect(s->stream);
    pa_stream_unref(s->stream);
  }
  if (s->context) {
    pa_context_disconnect(s->context);
    pa_context_unref(s->context);
  }
  if (s->loop) pa_threaded_mainloop_free(s->loop);
  delete s;
}

// Starts the event thread and connects to the server; with the loop left
// locked on success. False with `why` (the loop unlocked) when it cannot.
static bool connect_server(PlayStream* s, const char* name, std::string* why) {
  s->loop = pa_threaded_mainloop_new();
  if (!s->loop) {
    *why = "cannot make the sound server's event loop";
    return false;
  }
  s->context = pa_context_new(pa_threaded_mainloop_get_api(s->loop), name ? name : "zrn32");
  if (!s->context) {
    *why = "cannot make a sound server connection";
    return false;
  }
  pa_context_set_state_callback(s->context, on_context_state, s->loop);
  // No autospawn: a missing server is said, never started behind the user.
  if (pa_context_connect(s->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    *why = context_error(s->context, "cannot reach the sound server");
    return false;
  }
  pa_threaded_mainloop_lock(s->loop);
  if (pa_threaded_mainloop_start(s->loop) < 0) {
    pa_threaded_mainloop_unlock(s->loop);
    *why = "cannot start the sound server's event thread";
    return false;
  }
  for (;;) {
    pa_context_state_t state = pa_context_get_state(s->context);
    if (state == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      *why = context_error(s->context, "cannot reach the sound server");
      pa_threaded_mainloop_unlock(s->loop);
      return false;
    }
    pa_threaded_mainloop_wait(s->loop);
  }
}

// With the loop locked. Waits for `op` to end; false when the context failed.
static bool wait_operation(PlayStream* s, pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
         PA_CONTEXT_IS_GOOD(pa_context_get_state(s->context)))
    pa_threaded_mainloop_wait(s->loop);
  bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

// The server's answers the probe reads.
struct ProbeAnswer {
  pa_threaded_mainloop* loop = nullptr;
  std::string default_sink;
  bool sink_found = false;
};

static void on_server_info(pa_context*, const pa_server_info* info, void* answer) {
  ProbeAnswer* a = (ProbeAnswer*)answer;
  if (info && info->default_sink_name) a->default_sink = info->default_sink_name;
  pa_threaded_mainloop_signal(a->loop, 0);
}

static void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* answer) {
  ProbeAnswer* a = (ProbeAnswer*)answer;
  if (info && !eol) a->sink_found = true;
  pa_threaded_mainloop_signal(a->loop, 0);
}

bool play_probe(PlayFacts* facts, std::string* why) {
  PlayStream* s = new PlayStream{};
  if (!connect_server(s, "zrn32 probe", why)) {
    free_stream(s);
    return false;
  }
  ProbeAnswer a;
  a.loop = s->loop;
  const char* wanted = getenv("PULSE_SINK");
  bool ok = wait_operation(s, pa_context_get_server_info(s->context, on_server_info, &a));
  std::string sink = wanted && *wanted ? wanted : a.default_sink;
  if (ok && !sink.empty())
    ok = wait_operation(
        s, pa_context_get_sink_info_by_name(s->context, sink.c_str(), on_sink_info, &a));
  facts->server = pa_context_get_server(s->context) ? pa_context_get_server(s->context) : "";
  facts->device = sink;
  if (!ok)
    *why = context_error(s->context, "the sound server did not answer");
  else if (sink.empty())
    *why = "the sound server has no sink to play on";
  else if (!a.sink_found)
    *why = "the sound server has no sink named '" + sink + "'";
  pa_threaded_mainloop_unlock(s->loop);
  free_stream(s);
  return ok && a.sink_found;
}

PlayStream* play_open(int32_t rate, uint32_t channels, uint32_t bits, uint32_t pass_frames,
                      uint32_t queue_ms, const char* name, PlayFacts* facts, std::string* why) {
  pa_sample_spec sample_format;
  sample_format.format = bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
  sample_format.rate = (uint32_t)rate;
  sample_format.channels = (uint8_t)channels;
  if (rate <= 0 || !pa_sample_spec_valid(&sample_format)) {
    *why = "the sound server cannot take this format";
    return nullptr;
  }
  PlayStream* s = new PlayStream{};
  if (!connect_server(s, name, why)) {
    free_stream(s);
    return nullptr;
  }
  s->stream = pa_stream_new(s->context, name ? name : "zrn32", &sample_format, nullptr);
  if (!s->stream) {
    *why = context_error(s->context, "cannot make a playback stream");
    pa_threaded_mainloop_unlock(s->loop);
    free_stream(s);
    return nullptr;
  }
  pa_stream_set_state_callback(s->stream, on_stream_state, s->loop);
  pa_stream_set_write_callback(s->stream, on_writable, s->loop);
  pa_stream_set_underflow_callback(s->stream, on_underflow, s);
  // Four passes queued, a card's few periods, unless asked for more: the
  // server asks for a pass at a time, and playback starts once the queue is full.
  size_t pass = pa_frame_size(&sample_format) * (size_t)std::max<uint32_t>(pass_frames, 1);
  size_t asked = pa_usec_to_bytes((pa_usec_t)queue_ms * 1000, &sample_format);
  pa_buffer_attr attr;
  attr.maxlength = (uint32_t)-1;
  attr.tlength = (uint32_t)std::max(4 * pass, asked);
  s->queue_bytes = attr.tlength;
  attr.prebuf = (uint32_t)-1;
  attr.minreq = (uint32_t)pass;
  attr.fragsize = (uint32_t)-1;
  pa_stream_flags_t flags =
      (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                          PA_STREAM_INTERPOLATE_TIMING);
  if (pa_stream_connect_playback(s->stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    *why = context_error(s->context, "cannot open a playback stream");
    pa_threaded_mainloop_unlock(s->loop);
    free_stream(s);
    return nullptr;
  }
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(s->stream);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      *why = context_error(s->context, "cannot open a playback stream");
      pa_threaded_mainloop_unlock(s->loop);
      free_stream(s);
      return nullptr;
    }
    pa_threaded_mainloop_wait(s->loop);
  }
  // The server may have given another length than asked.
  const pa_buffer_attr* given = pa_stream_get_buffer_attr(s->stream);
  if (given && given->tlength != (uint32_t)-1) s->queue_bytes = given->tlength;
  const char* device = pa_stream_get_device_name(s->stream);
  facts->device = device ? device : "";
  facts->server = pa_context_get_server(s->context) ? pa_context_get_server(s->context) : "";
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(s->loop);
  struct timeval at;
  s->tick = api->time_new(api, pa_timeval_add(pa_gettimeofday(&at), PLAY_TICK_US), on_tick, s);
  pa_threaded_mainloop_unlock(s->loop);
  return s;
}

// With the loop locked: the stream and its connection still work.
static bool stream_good(PlayStream* s) {
  return PA_CONTEXT_IS_GOOD(pa_context_get_state(s->context)) &&
         pa_stream_get_state(s->stream) == PA_STREAM_READY;
}

bool play_write(PlayStream* s, const void* samples, uint32_t bytes, const std::atomic<int>* stop,
                std::string* why) {
  const uint8_t* at = (const uint8_t*)samples;
  std::chrono::steady_clock::time_point took = std::chrono::steady_clock::now();
  pa_threaded_mainloop_lock(s->loop);
  while (bytes > 0) {
    if (!stream_good(s)) {
      *why = pa_context_errno(s->context) ? pa_strerror(pa_context_errno(s->context))
                                          : "the stream was closed by the server";
      pa_threaded_mainloop_unlock(s->loop);
      return false;
    }
    if (stop && stop->load()) break;
    size_t room = pa_stream_writable_size(s->stream);
    if (room == (size_t)-1) {
      *why = pa_strerror(pa_context_errno(s->context));
      pa_threaded_mainloop_unlock(s->loop);
      return false;
    }
    // A whole pass at a time, as a card asks for a period: a part written
    // now would hold this stream's writer until the next request while the
    // other drivers' streams wait for theirs.
    if (room < bytes && room < s->queue_bytes) {
      if (std::chrono::steady_clock::now() - took > std::chrono::milliseconds(PLAY_STALL_MS)) {
        *why = "the sound server took no audio for 5 s";
        pa_threaded_mainloop_unlock(s->loop);
        return false;
      }
      // Woken by the server's request for more, a state change or the tick.
      pa_threaded_mainloop_wait(s->loop);
      continue;
    }
    size_t n = std::min<size_t>(room, bytes);
    if (pa_stream_write(s->stream, at, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      *why = pa_strerror(pa_context_errno(s->context));
      pa_threaded_mainloop_unlock(s->loop);
      return false;
    }
    at += n;
    bytes -= (uint32_t)n;
    took = std::chrono::steady_clock::now();
  }
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(s->stream, &latency, &negative) == 0)
    s->latency_us.store(negative ? 0 : latency, std::memory_order_relaxed);
  pa_threaded_mainloop_unlock(s->loop);
  return true;
}

uint64_t play_latency_us(PlayStream* s) { return s->latency_us.load(std::memory_order_relaxed); }
int64_t play_underruns(PlayStream* s) { return s->underruns.load(std::memory_order_relaxed); }

bool play_close(PlayStream* s, bool drain, std::string* why) {
  if (!s) return true;
  bool played_out = true;
  pa_threaded_mainloop_lock(s->loop);
  if (drain) {
    // Bounded by the tick: a server that never answers the drain is left.
    pa_operation* op = stream_good(s) ? pa_stream_drain(s->stream, on_drained, s) : nullptr;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    while (op && s->drained < 0 && stream_good(s) &&
           std::chrono::steady_clock::now() - began < std::chrono::milliseconds(PLAY_STALL_MS))
      pa_threaded_mainloop_wait(s->loop);
    if (s->drained != 1) {
      played_out = false;
      *why = !stream_good(s) && pa_context_errno(s->context)
                 ? pa_strerror(pa_context_errno(s->context))
             : !stream_good(s) ? "the stream was closed by the server"
             : s->drained == 0 ? "the sound server did not play out what was queued"
                               : "the sound server did not play out what was queued in 5 s";
    }
    if (op) {
      // A drain still running calls back no more once cancelled.
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
  }
  pa_threaded_mainloop_unlock(s->loop);
  free_stream(s);
  return played_out;
}
