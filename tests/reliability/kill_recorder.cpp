// A recording process for the kill test. Loads the module through the stand-in
// host, records the index signal into the named file on the host's mixer
// thread, paced at `speed` times real time, writes "recording" on its standard
// output once the driver is open, and runs until it is killed.
//
// Usage: kill_recorder MODULE FILE FORMAT_FLAGS RATE BUILD_BYTES SPEED
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "host/zrn32.h"
#include "support/index_signal.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s MODULE FILE FORMAT_FLAGS RATE BUILD_BYTES SPEED\n", argv[0]);
    return 2;
  }
  ZrnModule* module = zrn_module_load(argv[1]);
  ZrnFilter filter{};
  if (!module || !zrn_filter_bind(zrn_module_provider(module), &filter)) {
    fprintf(stderr, "kill_recorder: cannot load %s: %s\n", argv[1], zrn_host_error());
    return 1;
  }
  filter.set_provider_preference(filter.filename_token, argv[2]);
  ZrnDriver* driver = zrn_driver_create((int32_t)atoi(argv[4]), (uint32_t)strtoul(argv[3], 0, 0),
                                        (uint32_t)strtoul(argv[5], 0, 0));
  CaptureDriver* capture = filter.open_driver(
      zrn_driver_handle(driver), zrn_driver_build_buffer(driver), zrn_driver_build_bytes(driver));
  if (!capture) {
    fprintf(stderr, "kill_recorder: open failed: %s\n", filter.error());
    return 1;
  }
  ZrnMixConfig config{.source = index_source, .speed = atof(argv[6])};
  if (!zrn_mixer_start(&filter, &driver, &capture, 1, &config)) return 1;
  printf("recording\n");
  fflush(stdout);
  for (;;) pause();
}
