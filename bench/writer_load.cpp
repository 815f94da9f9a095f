/*
 * Puts a recording load on the machine: drivers opened on scratch files and fed by one mixer until
 * it is stopped or has mixed its frames. WriterLoad carries all state from start to finish, and
 * its three lists grow in step so that one index names a driver, its capture and its file. The
 * ring fill can be sampled in between.
 */
#include "bench/writer_load.h"

#include <unistd.h>

#include "bench/bench_support.h"
#include "capture/capture_driver.h"

// 1024 frames of 16-bit stereo per pass, 21 ms at 48 kHz.
static const uint32_t k_build_bytes = 1024 * 2 * 4;

bool writer_load_start(WriterLoad* load, const ZrnFilter* filter, const char* tag, uint32_t count,
                       double speed, uint64_t frames) {
  *load = WriterLoad{filter, {}, {}, {}, nullptr};
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; i++) {
    ZrnDriver* driver = zrn_driver_create(48000, FORMAT_16BIT | FORMAT_STEREO, k_build_bytes);
    std::string path = bench_scratch_path(std::string(tag) + "_" + std::to_string(i) + ".wav");
    CaptureDriver* capture = driver ? bench_open(filter, driver, path) : nullptr;
    // Pushed even when the open failed, so writer_load_finish can clean up the failed entry by the
    // same index.
    load->drivers.push_back(driver);
    load->captures.push_back(capture);
    load->paths.push_back(path);
    ok = capture != nullptr;
  }
  if (!ok) return false;
  ZrnMixConfig config{};
  config.source = bench_cheap_source;
  config.speed = speed;
  config.frames = frames;
  load->mixer =
      zrn_mixer_start(filter, load->drivers.data(), load->captures.data(), count, &config);
  return load->mixer != nullptr;
}

WriterResult writer_load_finish(WriterLoad* load) {
  WriterResult r;
  size_t count = load->drivers.size();
  r.mixed_frames.assign(count, 0);
  // Stays -1 for a driver whose open failed, as no file is read for it.
  r.file_frames.assign(count, -1);
  if (load->mixer) {
    zrn_mixer_stop(load->mixer);
    // The counts are final once the thread is past its last pass; the join frees them.
    while (!zrn_mixer_done(load->mixer)) usleep(1000);
    // Samples count both channels, so half of them is the stereo frame count.
    for (size_t i = 0; i < count; i++) r.mixed_frames[i] = zrn_mixer_samples(load->mixer, i) / 2;
    zrn_mixer_join(load->mixer);
    load->mixer = nullptr;
  }
  for (size_t i = 0; i < count; i++) {
    if (load->captures[i]) {
      // The mixer has been joined by now, so nothing fills this ring any more; closing also ends
      // the writer thread, so the file is counted once it has stopped growing.
      load->filter->close_driver(load->captures[i]);
      r.file_frames[i] = bench_file_frames(load->paths[i]);
    }
    zrn_driver_destroy(load->drivers[i]);
    unlink(load->paths[i].c_str());
  }
  load->drivers.clear();
  load->captures.clear();
  load->paths.clear();
  return r;
}

uint32_t writer_load_fullest_ring(const WriterLoad* load) {
  uint32_t fullest = 0;
  for (CaptureDriver* d : load->captures) {
    if (!d) continue;
    // The two loads happen one after the other while both threads may move on, so the figure is a
    // momentary estimate.
    uint8_t* rp = ring_load_acquire(&d->read_pos);
    uint8_t* wp = ring_load_acquire(&d->write_pos);
    uint32_t used = ring_used_bytes(d, rp, wp);
    if (used > fullest) fullest = used;
  }
  return fullest;
}
