// Provider-wide state: the startup count, the error text and the file name.
// Control side only, one call at a time; no lock.
#include <string.h>

#include "provider/provider.h"

int32_t g_startup_count = 0;
char g_error_text[PROVIDER_TEXT_BYTES] = "";
char g_filename[PROVIDER_TEXT_BYTES] = "default.wav";
char g_previous_filename[PROVIDER_TEXT_BYTES] = "";

void provider_set_error(const char* text) {
  size_t n = strnlen(text, PROVIDER_TEXT_BYTES - 1);
  memcpy(g_error_text, text, n);
  g_error_text[n] = 0;
}

// Counts every call. Only the one that finds the count at 0 succeeds, and it
// alone clears the error text.
int32_t ZRN_CALL FLT_startup(void) {
  int32_t old = g_startup_count++;
  if (old == 0) {
    g_error_text[0] = 0;
    return RESULT_OK;
  }
  provider_set_error("Already started");
  return RESULT_ALREADY_STARTED;
}

// Only counts down: drivers are closed one by one, and 0 frees nothing.
int32_t ZRN_CALL FLT_shutdown(void) {
  if (g_startup_count == 0) {
    provider_set_error("Not initialized");
    return RESULT_NOT_INITIALIZED;
  }
  g_startup_count--;
  return RESULT_OK;
}

// The last failure's text, or null when there is none. Reading does not clear it.
const char* ZRN_CALL FLT_error(void) { return g_error_text[0] ? g_error_text : nullptr; }

// "Filename" (token 0) is the only preference. Returns the address of the
// name as it was before this change, readable until the next change, or -1
// with nothing changed for another token, a null value or a name longer than
// 255 bytes (found by a scan that never reads past 256 bytes). An empty name
// is accepted; the next open then fails. The value may point into either
// name buffer: the copies are overlap-safe, and passing the address that the
// previous change returned leaves the name as it is.
intptr_t ZRN_CALL FLT_set_provider_preference(int32_t token, const void* value) {
  if (token != PREF_FILENAME || value == nullptr) return -1;
  const char* name = (const char*)value;
  if (strnlen(name, PROVIDER_TEXT_BYTES) == PROVIDER_TEXT_BYTES) return -1;
  memmove(g_previous_filename, g_filename, strlen(g_filename) + 1);
  // Measured again: the copy above may have changed what `name` points to,
  // and both buffers always hold a terminator.
  memmove(g_filename, name, strnlen(name, PROVIDER_TEXT_BYTES - 1) + 1);
  g_filename[PROVIDER_TEXT_BYTES - 1] = 0;
  return (intptr_t)g_previous_filename;
}
