// Digital drivers: a rate, format flags and a build buffer each.
#include <stdlib.h>

#include "host/zrn32.h"

// Represents each driver as one heap record, whose creation sets its rate, format and build
// buffer. The accessors read it directly, and the handle is the record's own address, which
// TVO_digital_configuration casts back. The record owns the buffer, so handle and buffer both end
// with zrn_driver_destroy.
struct ZrnDriver {
  int32_t rate;
  uint32_t format_flags;
  uint32_t build_bytes;
  int32_t* build_buffer;
  int report_config;
};

ZRN_HOST_API ZrnDriver* zrn_driver_create(int32_t rate, uint32_t format_flags,
                                          uint32_t build_bytes) {
  ZrnDriver* d = (ZrnDriver*)calloc(1, sizeof(ZrnDriver));
  if (!d) return nullptr;
  // Whole 32-bit samples plus slack, so a size that is not a multiple of 4 is still backed.
  d->build_buffer = (int32_t*)calloc(build_bytes / 4 + 1, 4);
  if (!d->build_buffer) {
    free(d);
    return nullptr;
  }
  d->rate = rate;
  d->format_flags = format_flags;
  // The size as asked, not as allocated: for 10 bytes the buffer has 10 / 4 + 1 = 3 samples, 12
  // bytes, and this stays 10.
  d->build_bytes = build_bytes;
  // Must be set, as calloc left it 0, which makes TVO_digital_configuration fail.
  d->report_config = 1;
  return d;
}

ZRN_HOST_API void zrn_driver_destroy(ZrnDriver* d) {
  if (!d) return;
  free(d->build_buffer);
  free(d);
}

ZRN_HOST_API DigitalDriver zrn_driver_handle(ZrnDriver* d) { return (DigitalDriver)d; }
ZRN_HOST_API int32_t* zrn_driver_build_buffer(ZrnDriver* d) { return d->build_buffer; }
ZRN_HOST_API uint32_t zrn_driver_build_bytes(const ZrnDriver* d) { return d->build_bytes; }
ZRN_HOST_API int32_t zrn_driver_rate(const ZrnDriver* d) { return d->rate; }
ZRN_HOST_API uint32_t zrn_driver_format(const ZrnDriver* d) { return d->format_flags; }
ZRN_HOST_API void zrn_driver_report_config(ZrnDriver* d, int report) { d->report_config = report; }

ZRN_HOST_API int32_t ZRN_CALL TVO_digital_configuration(DigitalDriver driver, int32_t* rate,
                                                        uint32_t* format_flags, char*) {
  ZrnDriver* d = (ZrnDriver*)driver;
  // On failure the outputs are left untouched, so the caller must check the result before reading
  // them.
  if (!d || !d->report_config) return 0;
  if (rate) *rate = d->rate;
  if (format_flags) *format_flags = d->format_flags;
  return 1;
}
