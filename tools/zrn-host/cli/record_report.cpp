// The recording report, figures taken from the file as it lies on disk.
#include "tools/zrn-host/cli/record_report.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "host/zrn32.h"
#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/wav/wav_check.h"

// Writes the recording's report in one of two forms: text lines go straight to standard output,
// while under JSON the same facts are stored in the object report_json() returns and nothing is
// printed here. The head must come before the files' blocks, because in JSON it creates the
// "files" list that print_file_report appends to. A file's figures are read back from disk with
// wav_check and wav_levels and set against the counts the caller passes in FileReport. Fractional
// values are rounded to the text's decimals before they enter the JSON, so the two forms show
// equal numbers.
static void print_per_channel(const char* key, const double* values, uint32_t channels) {
  printf("%s:", key);
  for (uint32_t c = 0; c < channels; c++) printf(" %s", dbfs_text(values[c]).c_str());
  putchar('\n');
}

// Each channel's level in dBFS as the text shows it (two decimals); null
// for silence, which the text shows as -inf.
static ReportJson per_channel_json(const double* values, uint32_t channels) {
  ReportJson list = ReportJson::array();
  for (uint32_t c = 0; c < channels; c++) {
    std::string text = dbfs_text(values[c]);
    if (text == "-inf")
      list.push_back(nullptr);
    else
      list.push_back(strtod(text.c_str(), nullptr));
  }
  return list;
}

void print_recording_head(uint32_t drivers, bool interrupted, const std::string& stopped,
                          uint32_t files, uint64_t frames_asked) {
  if (report_is_json()) {
    ReportJson& j = report_json();
    j["drivers"] = drivers;
    j["interrupted"] = interrupted;
    if (stopped == "no")
      j["stopped"] = false;
    else
      j["stopped"] = stopped;
    j["frames_asked"] = frames_asked;
    // Created empty here, so that a recording without files still gives a list and not a missing
    // key.
    j["files"] = ReportJson::array();
    return;
  }
  printf("drivers: %u\n", drivers);
  printf("interrupted: %s\n", interrupted ? "yes" : "no");
  printf("stopped: %s\n", stopped.c_str());
  printf("files: %u\n", files);
  printf("frames_asked: %llu\n", (unsigned long long)frames_asked);
}

// "40.1" ms, as the text rounds it and the JSON gives it.
static double latency_ms(const ZrnPlayState& s) { return round(s.latency_us / 100.0) / 10.0; }

// The first stream speaks for all of them on device, server and failure; only latency and
// underruns are given per driver. It is read before `drivers` is looked at, so `streams` must hold
// at least one entry.
void print_play_report(const ZrnPlayState* streams, uint32_t drivers, int32_t rate) {
  const ZrnPlayState& first = streams[0];
  // The cast keeps the fraction: 72000 frames at a rate of 48000 give 1.5 s. A rate of 0 gives 0
  // instead of a division by zero.
  double stopped_at = rate > 0 ? (double)first.failed_at_frame / rate : 0;
  if (report_is_json()) {
    ReportJson play = ReportJson::object();
    play["device"] = first.device;
    play["server"] = first.server;
    play["status"] = first.failed ? "failed" : "played";
    if (first.failed) {
      char rounded[64];
      snprintf(rounded, sizeof rounded, "%.3f", stopped_at);
      play["stopped_at_seconds"] = strtod(rounded, nullptr);
      play["failure"] = first.failure;
    }
    ReportJson list = ReportJson::array();
    for (uint32_t i = 0; i < drivers; i++) {
      ReportJson d = ReportJson::object();
      d["driver"] = i + 1;
      // Rounded to a tenth by latency_ms: 40123 us become 401.23, then 401, then 40.1.
      d["latency_ms"] = latency_ms(streams[i]);
      // A negative count means the number is not known: null here, "unknown" in the text. 0 is a
      // real count.
      if (streams[i].underruns >= 0)
        d["underruns"] = streams[i].underruns;
      else
        d["underruns"] = nullptr;
      list.push_back(d);
    }
    play["streams"] = list;
    report_json()["play"] = play;
    return;
  }
  printf("play_device: %s\n", report_text(first.device).c_str());
  if (first.server[0]) printf("play_server: %s\n", report_text(first.server).c_str());
  printf("play_latency_ms:");
  for (uint32_t i = 0; i < drivers; i++) printf(" %.1f", latency_ms(streams[i]));
  printf("\nplay_underruns:");
  for (uint32_t i = 0; i < drivers; i++) {
    if (streams[i].underruns >= 0)
      printf(" %lld", (long long)streams[i].underruns);
    else
      printf(" unknown");
  }
  putchar('\n');
  if (first.failed)
    printf("playback: failed at %.3f s: %s\n", stopped_at, report_text(first.failure).c_str());
  else
    printf("playback: played\n");
}

// The result is wav_agrees' verdict alone: dropped or clipped frames are reported but do not make
// it false.
bool print_file_report(const FileReport& r) {
  // A replaced file's name holds another file: its figures are not this one's.
  WavCheck check = r.replaced ? WavCheck{} : wav_check(r.file.c_str());
  WavLevels levels{};
  // The && keeps wav_levels from opening a replaced file's name. Without levels the peak and RMS
  // entries are left out and `recorded` is 0, so every mixed frame counts as dropped.
  bool have_levels = !r.replaced && wav_levels(r.file.c_str(), check, &levels);
  uint64_t recorded = have_levels ? levels.frames : 0;
  // Takes off no more than is there, since the unsigned count would wrap below zero: 1000 frames
  // with 200 zeroed leave 800, with 1200 zeroed they leave 0.
  recorded -= r.zeroed < recorded ? r.zeroed : recorded;  // not the take's frames
  double seconds = r.rate > 0 ? (double)r.frames_mixed / r.rate : 0.0;
  // 48000 mixed and 47000 recorded give 1000 dropped; a file holding more than was mixed gives 0.
  uint64_t dropped = r.frames_mixed > recorded ? r.frames_mixed - recorded : 0;
  bool agrees = wav_agrees(check);
  // The first cause that applies wins, and only the first problem of a list is shown. `why` may
  // point into a string `check` owns, so it is valid only while `check` is unchanged.
  const char* why = r.replaced                       ? "the file was replaced by another"
                    : !check.readable                ? "the file cannot be read"
                    : !check.layout_problems.empty() ? check.layout_problems[0].c_str()
                    : !check.size_problems.empty()   ? check.size_problems[0].c_str()
                                                     : "";
  std::string header = std::string(agrees ? "agrees" : "disagrees") + (agrees ? "" : ", ") + why;
  if (report_is_json()) {
    ReportJson f = ReportJson::object();
    f["file"] = r.file;
    if (!r.moved_from.empty()) f["moved_from"] = r.moved_from;
    f["driver"] = r.driver;
    f["part"] = r.part;
    f["first_frame"] = r.first_frame;
    f["start_utc"] = utc_text(r.start_utc_ms);
    char rounded[64];
    snprintf(rounded, sizeof rounded, "%.3f", seconds);  // as the text rounds it
    f["seconds_mixed"] = strtod(rounded, nullptr);
    f["frames_mixed"] = r.frames_mixed;
    f["frames_recorded"] = recorded;
    f["frames_dropped"] = dropped;
    f["file_bytes"] = check.file_bytes;
    f["loss"] = r.loss;
    if (have_levels) {
      f["peak_dbfs"] = per_channel_json(levels.peak, r.channels);
      f["rms_dbfs"] = per_channel_json(levels.rms, r.channels);
    }
    f["clipped"] = ReportJson::array();
    // `clipped` has two entries, so `channels` must not exceed 2.
    for (uint32_t c = 0; c < r.channels; c++) f["clipped"].push_back(r.clipped[c]);
    f["header"] = header;
    f["header_agrees"] = agrees;
    report_json()["files"].push_back(f);
    return agrees;
  }
  printf("file: %s\n", report_text(r.file).c_str());
  if (!r.moved_from.empty()) printf("moved_from: %s\n", report_text(r.moved_from).c_str());
  printf("driver: %u\npart: %u\n", r.driver, r.part);
  printf("first_frame: %llu\n", (unsigned long long)r.first_frame);
  printf("start_utc: %s\n", utc_text(r.start_utc_ms).c_str());
  printf("seconds_mixed: %.3f\n", seconds);
  printf("frames_mixed: %llu\n", (unsigned long long)r.frames_mixed);
  printf("frames_recorded: %llu\n", (unsigned long long)recorded);
  printf("frames_dropped: %llu\n", (unsigned long long)dropped);
  printf("file_bytes: %llu\n", (unsigned long long)check.file_bytes);
  printf("loss: %s\n", report_text(r.loss).c_str());
  if (have_levels) {
    print_per_channel("peak_dbfs", levels.peak, r.channels);
    print_per_channel("rms_dbfs", levels.rms, r.channels);
  }
  printf("clipped:");
  for (uint32_t c = 0; c < r.channels; c++) printf(" %llu", (unsigned long long)r.clipped[c]);
  putchar('\n');
  printf("header: %s\n", report_text(header).c_str());
  return agrees;
}
