// The stand-in host sound library, zrn32: its host-side API.
//
// Besides the six functions a filter module calls (provider/host_api.h), the
// stand-in offers what a program embedding the host needs: an interface
// broker that loads modules and keeps their tables, a counting allocator with
// fault injection, digital drivers with build buffers, signal sources and a
// mixer thread that drives the filter pass by pass.
#pragma once

#include <stdint.h>

#include "provider/host_api.h"

// ---- interface broker ----

typedef struct ZrnModule ZrnModule;

// Loads a filter module and runs its entry as the loader does (process
// attach). Null when it cannot be loaded; zrn_host_error() says why.
ZRN_HOST_API ZrnModule* zrn_module_load(const char* path);
// Runs the entry's process detach, then unloads the module.
ZRN_HOST_API void zrn_module_unload(ZrnModule* module);
// The provider handle the module was given at load.
ZRN_HOST_API HPROVIDER zrn_module_provider(const ZrnModule* module);
// Text of the host's last failure (module loading).
ZRN_HOST_API const char* zrn_host_error(void);

// The host's copy of a registered interface: `count` entries, or null when
// `provider` has not registered `interface_name`. Valid until it unregisters.
ZRN_HOST_API const ProviderEntry* zrn_interface_entries(HPROVIDER provider,
                                                        const char* interface_name, int32_t* count);
// Finds one entry by name; 1 and its value when found, else 0.
ZRN_HOST_API int zrn_find_entry(HPROVIDER provider, const char* interface_name,
                                const char* entry_name, uintptr_t* value);

// What the broker has seen since the process started, for tests.
struct ZrnBrokerStats {
  uint32_t register_calls;
  uint32_t unregister_calls;
  HPROVIDER last_register_handle;
  HPROVIDER last_unregister_handle;
  int32_t last_unregister_count;
  int last_unregister_name_null;
};
ZRN_HOST_API void zrn_broker_stats(ZrnBrokerStats* out);

// The filter interface as a host uses it: its functions, typed as in
// provider/host_api.h, and the tokens of its attributes and its preference,
// all found by name in the registered table.
struct ZrnFilter {
  ProviderQueryAttributeFn query_attribute;
  FltStartupFn startup;
  FltErrorFn error;
  FltShutdownFn shutdown;
  FltOpenDriverFn open_driver;
  FltCloseDriverFn close_driver;
  FltPremixProcessFn premix_process;
  FltPostmixProcessFn postmix_process;
  FltSetProviderPreferenceFn set_provider_preference;
  int32_t name_token;      // the "Name" attribute's, for query_attribute
  int32_t version_token;   // the "Version" attribute's, for query_attribute
  int32_t filename_token;  // the "Filename" preference's, for set_provider_preference
};

#define ZRN_FILTER_INTERFACE "ZRN pipeline filter"

// Fills `out` from the provider's "ZRN pipeline filter" table, each entry
// looked up by name and kind; 1 when every function and token was found,
// else 0 with `out` cleared.
ZRN_HOST_API int zrn_filter_bind(HPROVIDER provider, ZrnFilter* out);

// ---- allocator (behind TVO_mem_alloc_lock and TVO_mem_free_lock) ----

ZRN_HOST_API uint32_t zrn_alloc_live_blocks(void);
ZRN_HOST_API uint64_t zrn_alloc_live_bytes(void);
// Allocation calls since the last reset, failed ones included.
ZRN_HOST_API uint32_t zrn_alloc_calls(void);
// From the nth allocation after this (1 = the next), `times` allocations fail;
// times 0 means every one from the nth on.
ZRN_HOST_API void zrn_alloc_fail(uint32_t nth, uint32_t times);
// Disarms the failures and zeroes the call counter; live counts stay.
ZRN_HOST_API void zrn_alloc_reset(void);

// ---- digital drivers ----

typedef struct ZrnDriver ZrnDriver;

// A driver with its rate, format flags (FORMAT_16BIT | FORMAT_STEREO, other
// bits passed through as given) and a build buffer of `build_bytes`.
ZRN_HOST_API ZrnDriver* zrn_driver_create(int32_t rate, uint32_t format_flags,
                                          uint32_t build_bytes);
ZRN_HOST_API void zrn_driver_destroy(ZrnDriver* driver);
// The handle the filter sees, and the build buffer it reads.
ZRN_HOST_API DigitalDriver zrn_driver_handle(ZrnDriver* driver);
ZRN_HOST_API int32_t* zrn_driver_build_buffer(ZrnDriver* driver);
ZRN_HOST_API uint32_t zrn_driver_build_bytes(const ZrnDriver* driver);
ZRN_HOST_API int32_t zrn_driver_rate(const ZrnDriver* driver);
ZRN_HOST_API uint32_t zrn_driver_format(const ZrnDriver* driver);
// When 0, TVO_digital_configuration leaves both fields untouched.
ZRN_HOST_API void zrn_driver_report_config(ZrnDriver* driver, int report);

// ---- signal sources ----

// Fills `samples` interleaved samples of a block whose first sample is number
// `first_sample` of the driver's stream (sample s is frame s / channels,
// channel s % channels), as 32-bit mixed values (2^11 per 16-bit step).
typedef void (*ZrnSourceFn)(void* context, uint32_t driver_index, uint64_t first_sample,
                            int32_t* out, uint32_t samples, uint32_t channels);

enum ZrnSignalKind {
  ZRN_SIGNAL_SILENCE = 0,
  ZRN_SIGNAL_SINE,            // `hz`
  ZRN_SIGNAL_SWEEP,           // `hz` to `hz_end`, logarithmic, over `seconds`, repeating
  ZRN_SIGNAL_NOISE,           // white, from `seed`
  ZRN_SIGNAL_NOISE_CHANNELS,  // white, from `seed`, each channel its own (channel 0 as NOISE)
};

struct ZrnSignal {
  int32_t kind;  // ZrnSignalKind
  double hz;
  double hz_end;
  double seconds;
  double gain;  // linear, 1.0 = full 16-bit scale; above 1 clips
  uint32_t seed;
  int32_t rate;  // the driver's rate, for the frequency
};

// A ZrnSourceFn whose context is a ZrnSignal. The value is a pure function of
// the sample's position: of its frame, the same in every channel, except for
// ZRN_SIGNAL_NOISE_CHANNELS, whose channels are independent.
ZRN_HOST_API void zrn_signal_source(void* signal, uint32_t driver_index, uint64_t first_sample,
                                    int32_t* out, uint32_t samples, uint32_t channels);

// ---- mixer ----

typedef struct ZrnMixer ZrnMixer;

// What the between-passes hook did, in its return.
enum ZrnPassStep {
  ZRN_PASS_GO_ON = 0,     // the same file goes on
  ZRN_PASS_END = 1,       // the mix ends before this pass
  ZRN_PASS_REOPENED = 2,  // a new file opened: the gate counts it from nothing
};

// Mixer thread, before each pass of driver `driver_index`, which has mixed
// `samples` so far. It may close the filter on the driver and open it again
// (control calls: the host makes no other control call while the mixer
// runs), storing the record the new open returned, or null, in `*filter`,
// and then returns ZRN_PASS_REOPENED: the only sign of a new file the mixer
// takes, since a new record may well lie at the old one's address. Any
// value but ZRN_PASS_GO_ON and ZRN_PASS_REOPENED, or a null record, ends
// the mix before this pass.
typedef int (*ZrnBetweenPassesFn)(void* context, uint32_t driver_index, uint64_t samples,
                                  CaptureDriver** filter);
// Mixer threads. The sample bytes the driver's current file holds: its length
// less the 44-byte header, 0 while it is shorter. Best learnt from the file
// the caller holds rather than by its name, which another program may change.
// The gate asks it about its own driver, and, before it calls a file
// stalled, about every driver of the mix; with several mixer threads two may
// ask about one driver at once, but never while that driver's
// between-passes hook runs.
typedef uint64_t (*ZrnFileBytesFn)(void* context, uint32_t driver_index);

// How long a gated file may wait without growing, while no other file of the
// mix grows either, before the gate ends the mix, unless ZrnGate.stall_ms
// says otherwise: ten of the writer's 300 ms flushes.
#define ZRN_GATE_STALL_MS 3000u

// The gate: a pass waits while the bytes mixed into the driver's current file
// and not yet in it, plus the pass's own, would be more than `bytes`, so that
// an unpaced mix never outruns the filter's ring. Off unless both `file_bytes`
// and `bytes` are set. With the render clock it makes the loop described at
// the top of host/mixer.cpp.
struct ZrnGate {
  ZrnFileBytesFn file_bytes;  // the file's sample bytes, given the hook context; null: no gate
  uint32_t bytes;             // what may wait for the file; 0: no gate
  uint32_t stall_ms;          // a file that waits this long without growing, nor any other
                              // file of the mix, ends the mix; 0 = ZRN_GATE_STALL_MS
  // Unpaced with the gate: the mixer moves the render clock (below) with the
  // audio it has mixed, and on to the earliest waiting deadline when the gate
  // holds it back. 0: the mixer leaves the clock alone.
  int32_t render_clock;
};

// Playing the mix: each driver plays every pass, after the filter has had
// it, through a stream of its own on the system's sound server, at the
// driver's rate, bits and channels, as a host plays each driver on its card.
// The stream's blocking write then paces the mix instead of `speed`: the
// device's clock is the mix's clock. Should a stream fail mid-mix (the
// server gone), every stream is closed and the mix goes on at `speed` on
// the wall clock, the filter's blocks as they would have been.
struct ZrnPlay {
  int32_t on;         // 1: play; 0: the mix is paced by `speed` alone
  const char* name;   // how the server lists the streams; null: "zrn32"
  uint32_t queue_ms;  // what each stream holds queued, at least four passes; 0: four passes
};

struct ZrnMixConfig {
  ZrnSourceFn source;
  void* source_context;
  double speed;     // 1 = real time, X = X times faster, 0 = as fast as it can
  uint64_t frames;  // per driver; whole passes until at least this many; 0 = until stopped
  ZrnBetweenPassesFn between_passes;  // null: none
  void* hook_context;                 // given to between_passes and gate.file_bytes
  ZrnGate gate;                       // all zero: no gate
  ZrnPlay play;                       // all zero: the mix is played nowhere
  // Mixer threads, as a host runs a mixer per device: driver i is mixed by
  // thread i % threads alone, so each filter still sees its passes in order
  // from one thread. With more than one, the source is called for different
  // drivers at once, and the between-passes hooks take turns. 0 or 1: one
  // thread; never more than the drivers, nor more than deal them out evenly.
  // Playing, always one.
  uint32_t threads;
};

// Starts the mixer threads (ZrnMixConfig.threads, at least one) for `count`
// drivers, each with the filter already open on it (`filters[i]` for
// `drivers[i]`). Each pass runs the between-passes hook, waits at the gate,
// fills the build buffer from the source, then calls premix and postmix,
// pacing each driver at its own rate (or, playing, plays the pass and is
// paced by the device). A stop is seen within 20 ms at any pace. Null when a
// thread cannot start, or a stream to play on cannot open (zrn_host_error
// says why): nothing is left running, and the filters stay open for the
// caller to close.
ZRN_HOST_API ZrnMixer* zrn_mixer_start(const ZrnFilter* filter, ZrnDriver* const* drivers,
                                       CaptureDriver* const* filters, uint32_t count,
                                       const ZrnMixConfig* config);
// Asks the mixer to end after the pass in progress.
ZRN_HOST_API void zrn_mixer_stop(ZrnMixer* mixer);
// 1 once every driver has mixed its frames (or the mixer was stopped).
ZRN_HOST_API int zrn_mixer_done(ZrnMixer* mixer);
// Waits until the mixer is done or `milliseconds` have passed, whichever
// comes first; then as zrn_mixer_done. A program that watches the mix wakes
// at its end, not at its next look.
ZRN_HOST_API int zrn_mixer_wait(ZrnMixer* mixer, uint32_t milliseconds);
// Samples mixed so far for driver i, whole passes (safe from any thread);
// frames are this over the driver's channel count.
ZRN_HOST_API uint64_t zrn_mixer_samples(ZrnMixer* mixer, uint32_t driver_index);
// 1 when the gate ended the mix because driver i's file stopped growing.
ZRN_HOST_API int zrn_mixer_stalled(ZrnMixer* mixer, uint32_t driver_index);
// Waits for the thread to end and frees the mixer.
ZRN_HOST_API void zrn_mixer_join(ZrnMixer* mixer);
// ---- playing ----

// What one driver's stream is doing, as zrn_mixer_play_state reads it.
struct ZrnPlayState {
  int32_t playing;           // 1 while the stream plays the mix
  int32_t failed;            // 1 once playback stopped on a failure (`failure` says why)
  uint64_t failed_at_frame;  // the frames its stream had taken when playback stopped
  int32_t failed_after_mix;  // 1 when it stopped after the last pass, as what was queued played out
  uint64_t latency_us;       // queued and not heard yet, as last measured
  int64_t underruns;         // what the server counted on the stream; -1: not counted
  char device[128];          // the sink it plays on
  char server[128];          // where the server was reached; "" when not said
  char failure[192];         // why playback stopped; "" while it plays
};

// Any thread. 1 and the stream's state while the mix plays (and after, until
// the join), or 0 when the mix does not play or there is no such driver.
ZRN_HOST_API int zrn_mixer_play_state(ZrnMixer* mixer, uint32_t driver_index, ZrnPlayState* out);

// Caller's thread. Reaches the sound server the environment names
// (PULSE_SERVER, PULSE_SINK; under Windows the default wave-out device) and
// looks for the sink a stream would play on. 1 with its name (and the
// server's, where said) in `out`; 0 with the reason in `out->failure`.
// Leaves nothing open.
ZRN_HOST_API int zrn_play_probe(ZrnPlayState* out);

// For tests: the next `count` zrn_mixer_start calls fail as when the system
// cannot start a thread; 0 disarms.
ZRN_HOST_API void zrn_mixer_fail_starts(uint32_t count);

// ---- the render clock ----

// A render as fast as the files take it should not wait in real time for a
// writer that sleeps 300 ms between flushes. From zrn_render_clock_start on,
// the platform's timed waits and sleeps that start measure their time on the
// mix's own clock, which a mixer with `render_clock` set moves: a writer's
// 300 ms are then 300 ms of mixed audio, and an event still wakes it at once.
// Start it before opening the drivers (waits already running keep the wall
// clock) and stop it once the mixer has been joined; stopping ends every wait
// still on it. 1 when started; 0 where the platform has only the wall clock
// (Windows), and the render keeps real time. The loop it makes with the gate
// is described at the top of host/mixer.cpp.
ZRN_HOST_API int zrn_render_clock_start(void);
ZRN_HOST_API void zrn_render_clock_stop(void);
// For tests: while held, the platform's finite waits on events never time
// out, so a filter's writer flushes only when its driver closes, and a paced
// mix overflows the ring however slowly the machine mixes. 1 when held; 0
// where the platform cannot (Windows).
ZRN_HOST_API int zrn_test_hold_timed_waits(int hold);
