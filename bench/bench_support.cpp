/*
 * Gives the benchmarks a scratch folder, the shipped module's filter and a way to open it on a
 * host driver, and counts the frames in a finished file.
 */
#include "bench/bench_support.h"

#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "provider/provider.h"

std::string bench_scratch_path(const std::string& name) {
  const char* dir = getenv("CAPTURE_BENCH_DIR");
  std::string folder = dir && *dir ? dir : "bench_files";
  // Creates only the last folder of the path, so the parents of a nested CAPTURE_BENCH_DIR must
  // exist.
  mkdir(folder.c_str(), 0755);
  return folder + "/" + name;
}

const ZrnFilter* bench_filter(void) {
  static ZrnFilter filter;
  static int state = 0;  // 0 not tried, 1 loaded, -1 failed
  if (state == 0) {
    ZrnModule* module = zrn_module_load(CAPTURE_FILTER_PATH);
    // A failure is kept too, so later calls return null without another load or message.
    state = module && zrn_filter_bind(zrn_module_provider(module), &filter) ? 1 : -1;
    if (state < 0) fprintf(stderr, "bench: cannot load the module: %s\n", zrn_host_error());
    if (state > 0) filter.startup();
  }
  return state > 0 ? &filter : nullptr;
}

CaptureDriver* bench_open(const ZrnFilter* filter, ZrnDriver* driver, const std::string& path) {
  // open_driver takes no path, so the preference must be set before it.
  if (filter->set_provider_preference(filter->filename_token, path.c_str()) == -1) return nullptr;
  CaptureDriver* d = filter->open_driver(zrn_driver_handle(driver), zrn_driver_build_buffer(driver),
                                         zrn_driver_build_bytes(driver));
  if (!d) fprintf(stderr, "bench: open %s: %s\n", path.c_str(), filter->error());
  return d;
}

int64_t bench_file_frames(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  // sf_open filled info, so it outlives the close.
  return info.frames;
}
