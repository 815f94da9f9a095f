// The interface functions of "ZRN pipeline filter" and the provider-wide state.
//
// The host reaches these functions only through the interface table that the
// module registers on load; none of them is exported by name.
#pragma once

#include <stdint.h>

#include "provider/host_api.h"
#include "provider/provider_limits.h"

#define RESULT_OK 0
#define RESULT_ALREADY_STARTED 2
#define RESULT_NOT_INITIALIZED 8

#define PREF_FILENAME 0
#define ATTR_NAME (-100)
#define ATTR_VERSION (-101)

// Control side only, no lock: see each function below.
extern int32_t g_startup_count;                        // FLT_startup calls not yet matched
extern char g_error_text[PROVIDER_TEXT_BYTES];         // last failure; empty for none
extern char g_filename[PROVIDER_TEXT_BYTES];           // name for the next open
extern char g_previous_filename[PROVIDER_TEXT_BYTES];  // the name before the last change

// Control side. Replaces the provider's error text with a fixed phrase, cut
// to 255 bytes.
void provider_set_error(const char* text);

// Each function below is tagged [thread]: what it may not do.
//   [control]  the host's control side, one call at a time; never while
//              another control call (an open above all) runs, since they
//              share the state above without a lock.
//   [mixer]    the host's mixer thread, for a record that open has returned
//              and whose close has not begun; never blocks, allocates or
//              takes a lock.

// [control] Touches no state. ATTR_NAME gives the address of the static text
// "Capture Filter", ATTR_VERSION gives 0x100, any other token 0.
uintptr_t ZRN_CALL PROVIDER_query_attribute(int32_t token);

// [control] Counts every call. The one that finds the count at 0 returns
// RESULT_OK and alone clears the error text; any other sets "Already
// started" and returns RESULT_ALREADY_STARTED. No other function depends on it.
int32_t ZRN_CALL FLT_startup(void);

// [control] Counts down and returns RESULT_OK; at 0 it sets "Not
// initialized" and returns RESULT_NOT_INITIALIZED. Closes and frees nothing.
int32_t ZRN_CALL FLT_shutdown(void);

// [control] The last failure's text, or null when there is none. Reading
// does not clear it; the pointer stays valid while the module is loaded.
const char* ZRN_CALL FLT_error(void);

// [control] "Filename" (PREF_FILENAME) is the only preference: the name
// takes effect at the next open. Returns the address of the name as it was
// before, readable until the next change, or -1 with nothing changed for
// another token, a null value or a name longer than 255 bytes. An empty name
// is accepted; the next open then fails.
intptr_t ZRN_CALL FLT_set_provider_preference(int32_t token, const void* value);

// [control] Blocks on the file system, and on a failure after the writer
// started, on its join. Creates the record, its ring, its writer thread and
// the file named by the "Filename" preference with its header; returns the
// record, recording from then on. On failure returns null with the reason in
// the error text, having released what it held and left no file.
CaptureDriver* ZRN_CALL FLT_open_driver(DigitalDriver driver, int32_t* build_buffer,
                                        uint32_t build_bytes);

// [control] Once per record open returned, after the host's last mixing pass
// on it. Blocks: joins the writer thread, writes what the ring still holds
// and the final header, then closes the file and frees the record. Always 0.
int32_t ZRN_CALL FLT_close_driver(CaptureDriver* d);

// [mixer] Before each pass. Does nothing.
void ZRN_CALL FLT_premix_process(CaptureDriver* d);

// [mixer] After each pass, once the build buffer holds the mixed block:
// converts what the ring has room for into it and drops the rest without a
// trace. 0 to 3 bytes convert nothing; a full ring stores nothing.
void ZRN_CALL FLT_postmix_process(CaptureDriver* d);
