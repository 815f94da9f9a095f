// Shared between the stand-in host's own files; not part of its API.
#pragma once

#include <stdint.h>

#include "provider/host_api.h"

// The handle PKX_provider_library_handle gives while a module's attach runs.
void broker_set_loading(HPROVIDER provider);
// A provider handle no module has had yet, for the module being loaded.
HPROVIDER broker_new_provider(void);
// Records the host's last failure text for zrn_host_error.
void host_set_error(const char* text);

// The platform's render clock (see zrn_render_clock_start): moves it forward
// to `now_us`, and gives the earliest deadline a wait on it has (false when
// none, or where the platform keeps the wall clock). The loop the mixer makes
// with it is described at the top of host/mixer.cpp.
void render_clock_advance(uint64_t now_us);
bool render_clock_next(uint64_t* at_us);
// Whether a thread the clock woke is still at its work (a writer flushing,
// or waiting its turn at the flush lock); false where the platform keeps the
// wall clock.
bool render_clock_awake(void);

struct ZrnSignal;
// The signals' rule as zrn_signal_source describes it, a sin() per frame,
// kept as it was first written (host/signal_rule.cpp); the faster loops in
// host/signals.cpp fall back on it.
void signal_rule(const ZrnSignal* signal, uint64_t first_sample, int32_t* out, uint32_t samples,
                 uint32_t channels);
