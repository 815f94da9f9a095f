// The recording report, figures taken from the file as it lies on disk.
#include "tools/zrn-host/report.h"

#include <stdio.h>

#include "tools/zrn-host/wav_check.h"

static void print_per_channel(const char* key, const double* values, uint32_t channels) {
  printf("%s:", key);
  for (uint32_t c = 0; c < channels; c++) printf(" %s", dbfs_text(values[c]).c_str());
  putchar('\n');
}

// The header check comes first because the level reading and the final verdict both work from its
// result.
bool print_driver_report(const DriverReport& r) {
  WavCheck check = wav_check(r.file.c_str());
  WavLevels levels{};
  bool have_levels = wav_levels(r.file.c_str(), check, &levels);
  // A file whose levels cannot be read counts as 0 frames recorded, so every mixed frame then
  // shows as dropped.
  uint64_t recorded = have_levels ? levels.frames : 0;
  printf("file: %s\n", r.file.c_str());
  printf("driver: %u\npart: %u\n", r.driver, r.part);
  // 72000 frames at 48000 Hz print 1.500; a rate of 0 or less prints 0.000 rather than dividing by
  // it.
  printf("seconds_mixed: %.3f\n", r.rate > 0 ? (double)r.frames_mixed / r.rate : 0.0);
  printf("frames_mixed: %llu\n", (unsigned long long)r.frames_mixed);
  printf("frames_recorded: %llu\n", (unsigned long long)recorded);
  // The counts are unsigned, so a file holding more than was mixed gives 0 here instead of
  // wrapping to a huge number.
  printf("frames_dropped: %llu\n",
         (unsigned long long)(r.frames_mixed > recorded ? r.frames_mixed - recorded : 0));
  printf("file_bytes: %llu\n", (unsigned long long)check.file_bytes);
  printf("loss: %s\n", r.loss.c_str());
  if (have_levels) {
    print_per_channel("peak_dbfs", levels.peak, r.channels);
    print_per_channel("rms_dbfs", levels.rms, r.channels);
  }
  printf("clipped:");
  for (uint32_t c = 0; c < r.channels; c++) printf(" %llu", (unsigned long long)r.clipped[c]);
  putchar('\n');
  bool agrees = wav_agrees(check);
  // Only one problem is named, layout before size; the pointer borrows from `check`, which
  // outlives the print.
  const char* why = !check.layout_problems.empty() ? check.layout_problems[0].c_str()
                    : !check.size_problems.empty() ? check.size_problems[0].c_str()
                                                   : "";
  printf("header: %s%s%s\n", agrees ? "agrees" : "disagrees", agrees ? "" : ", ", why);
  return agrees;
}
