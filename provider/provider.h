// The interface functions of "ZRN pipeline filter" and the provider-wide state.
//
// The host reaches these functions only through the interface table that the
// module registers on load; none of them is exported by name. Every call but
// the two mixing-pass functions comes from the host's control side, one at a
// time: they share the state below without a lock.
#pragma once

#include <stdint.h>

#include "provider/host_api.h"

#define RESULT_OK 0
#define RESULT_ALREADY_STARTED 2
#define RESULT_NOT_INITIALIZED 8

#define PREF_FILENAME 0
#define ATTR_NAME (-100)
#define ATTR_VERSION (-101)

#define PROVIDER_TEXT_BYTES 256  // error text and file names, terminator included

extern int32_t g_startup_count;                        // FLT_startup calls not yet matched
extern char g_error_text[PROVIDER_TEXT_BYTES];         // last failure; empty for none
extern char g_filename[PROVIDER_TEXT_BYTES];           // name for the next open
extern char g_previous_filename[PROVIDER_TEXT_BYTES];  // the name before the last change
extern HPROVIDER g_provider_handle;                    // from the host at load, used at unload

// Replaces the provider's error text with a fixed phrase.
void provider_set_error(const char* text);

uintptr_t ZRN_CALL PROVIDER_query_attribute(int32_t token);
int32_t ZRN_CALL FLT_startup(void);
int32_t ZRN_CALL FLT_shutdown(void);
const char* ZRN_CALL FLT_error(void);
intptr_t ZRN_CALL FLT_set_provider_preference(int32_t token, const void* value);
CaptureDriver* ZRN_CALL FLT_open_driver(DigitalDriver driver, int32_t* build_buffer,
                                        uint32_t build_bytes);
int32_t ZRN_CALL FLT_close_driver(CaptureDriver* d);
void ZRN_CALL FLT_premix_process(CaptureDriver* d);
void ZRN_CALL FLT_postmix_process(CaptureDriver* d);
