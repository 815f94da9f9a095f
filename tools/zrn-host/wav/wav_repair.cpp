// Mending a capture's two size fields: what repair decides from the file as
// inspected, and the write, cut and sync that repair and the recorder's
// final trim share, through one open under the lock a recording holds.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/wav/little_endian.h"
#include "tools/zrn-host/wav/wav_check.h"

// A capture whose file holds whole frames past the samples its header
// counts: a mend would count them.
static bool takes_in_more(const WavFile& w) {
  uint64_t held = w.check.file_bytes - WAVE_HEADER_BYTES;
  return held - held % w.fields.block_align > w.fields.data_size;
}

WavRepairPlan wav_repair_plan(const WavFile& w) {
  WavRepairPlan p{};
  p.before = w.fields;
  if (w.in_use)
    p.refusal = "it is being recorded (another program holds it)";
  else if (!w.check.readable)
    p.refusal = "it cannot be read (" + w.open_failure + ")";
  else if (w.kind != WAV_CAPTURE)
    p.refusal = "it is not a 44-byte-header PCM WAV capture (" + w.summary + ")";
  else if (w.valid)
    p.refusal = "its header already agrees with the file";
  else if (w.riff_size_is_length)
    p.refusal = "its RIFF size already accounts for its length, though " + w.problems[0];
  else if (!w.after_samples.empty())
    p.refusal = w.after_samples + ", which is not audio: repair would " +
                (takes_in_more(w) ? "take it in as samples" : "cut it off");
  p.nothing_to_do = w.check.readable && !w.in_use && w.valid;
  if (!p.refusal.empty()) return p;
  uint64_t held = w.check.file_bytes - WAVE_HEADER_BYTES;
  uint64_t whole = held - held % w.fields.block_align;
  if (whole > WAV_MAX_DATA_BYTES) {
    p.refusal = wav_text("it holds %llu sample bytes, more than a WAV header can count",
                         (unsigned long long)whole);
    return p;
  }
  p.mend = true;
  p.frames = whole / w.fields.block_align;
  p.data_size = (uint32_t)whole;
  p.riff_size = (uint32_t)whole + 36;
  p.file_bytes = WAVE_HEADER_BYTES + whole;
  p.cut_bytes = held - whole;
  return p;
}

// Sets the two size fields of the capture header `old` (the 44 bytes as
// read) to count `data` sample bytes, then cuts the file to the header and
// those bytes, then syncs. The new sizes go in first, so that the header
// never counts more than the file holds, even when the cut then fails. A
// failed write or cut puts `old` back; false with `why` saying which step
// failed and what the file holds now.
static bool set_sizes(WavIo* io, const uint8_t old[WAVE_HEADER_BYTES], uint64_t data,
                      std::string* why) {
  uint8_t now[WAVE_HEADER_BYTES];
  memcpy(now, old, sizeof now);
  put_le32(now + 4, (uint32_t)data + 36);
  put_le32(now + 40, (uint32_t)data);
  uint64_t length = WAVE_HEADER_BYTES + data;
  const char* failed = nullptr;
  if (!io->write_at(io->context, 0, now, sizeof now))
    failed = "cannot write the header";
  else if (length != io->file_bytes && !io->cut(io->context, length))
    failed = "cannot cut the file";
  if (failed) {
    // A write may have landed in part; the old bytes put back undo either step.
    bool restored = io->write_at(io->context, 0, old, WAVE_HEADER_BYTES);
    io->sync(io->context);
    *why = std::string(failed) +
           (restored ? "; the file is as it was"
                     : "; putting the old header back failed too, so the header may be half "
                       "written (the samples are untouched)");
    return false;
  }
  if (!io->sync(io->context)) {
    *why = "the file is mended, but the system could not confirm it is on the disk";
    return false;
  }
  return true;
}

WavRepair wav_repair_io(WavIo* io) {
  WavRepair r{};
  r.file = wav_inspect_io(io);
  r.plan = wav_repair_plan(r.file);
  if (!r.plan.mend) return r;
  uint8_t old[WAVE_HEADER_BYTES];
  if (!io->read_at(io->context, 0, old, sizeof old)) {
    r.failure = "cannot read the header again; the file is as it was";
    return r;
  }
  r.mended = set_sizes(io, old, r.plan.data_size, &r.failure);
  return r;
}

WavRepair wav_repair(const char* path) {
  HeldFile f;
  WavIo io;
  WavRepair r{};
  HoldResult held = wav_io_hold(path, HOLD_EXCLUSIVE, &f, &io, &r.file.open_failure);
  r.file.in_use = held == HOLD_IN_USE;
  if (held != HOLD_TAKEN) {
    r.plan = wav_repair_plan(r.file);
    return r;
  }
  r = wav_repair_io(&io);
  held_close(&f);
  return r;
}

bool capture_set_frames_io(WavIo* io, uint64_t frames, std::string* why) {
  WavCheck c = wav_check_io(io);
  if (!c.readable) {
    *why = "cannot read the header";
    return false;
  }
  if (!c.has_header || !c.layout_problems.empty()) {
    *why = "not in the capture layout: " + c.layout_problems.at(0);
    return false;
  }
  uint64_t frame_bytes = c.header.block_align;
  uint64_t held = c.file_bytes - WAVE_HEADER_BYTES;
  if (frames > held / frame_bytes) {
    *why = wav_text("%llu frames asked, but the file holds %llu whole frames",
                    (unsigned long long)frames, (unsigned long long)(held / frame_bytes));
    return false;
  }
  uint64_t data = frames * frame_bytes;
  if (data > WAV_MAX_DATA_BYTES) {
    *why = wav_text("%llu sample bytes are more than a header can count", (unsigned long long)data);
    return false;
  }
  uint8_t old[WAVE_HEADER_BYTES];
  if (!io->read_at(io->context, 0, old, sizeof old)) {
    *why = "cannot read the header";
    return false;
  }
  return set_sizes(io, old, data, why);
}

// How long the trim waits for an inspect or a repair that holds the file
// (they hold it for as long as one read of it takes) before it gives up.
#define SET_FRAMES_WAIT_MS 10000

bool capture_set_frames(const char* path, uint64_t frames, std::string* why) {
  HeldFile f;
  WavIo io;
  std::string failure;
  HoldResult held = wav_io_hold(path, HOLD_EXCLUSIVE, &f, &io, &failure);
  for (int waited = 0; held == HOLD_IN_USE && waited < SET_FRAMES_WAIT_MS; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    held = wav_io_hold(path, HOLD_EXCLUSIVE, &f, &io, &failure);
  }
  if (held != HOLD_TAKEN) {
    *why = "cannot read the file: " + failure;
    return false;
  }
  bool ok = capture_set_frames_io(&io, frames, why);
  held_close(&f);
  return ok;
}
