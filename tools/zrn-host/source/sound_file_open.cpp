// A sound file opened through libsndfile and measured: the frames it really
// holds, when its header counts more or gives no count; standard input
// copied to its end first, or read as it comes.
#include <stdio.h>
#include <string.h>

#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/source/sound_file_state.h"
#include "tools/zrn-host/source/stdin_copy.h"
#include "tools/zrn-host/wav/library_text.h"
#include "tools/zrn-host/wav/wav_check.h"

// The frames of `path` that decode, read through from a fresh open; 0 when
// it cannot be opened.
static uint64_t count_frames(const char* path) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path, SFM_READ, &info);
  if (!sf) return 0;
  std::vector<double> block((size_t)info.channels * READ_FRAMES);
  uint64_t count = 0;
  sf_count_t got;
  while ((got = sf_readf_double(sf, block.data(), READ_FRAMES)) > 0) {
    count += (uint64_t)got;
    if (got < (sf_count_t)READ_FRAMES) break;
  }
  sf_close(sf);
  return count;
}

// The frames `path` really holds when its header counts more (with what is
// missing in words), or when its header gives no count (libsndfile's
// largest); SOUND_FILE_UNKNOWN when it holds what its header counts. A RIFF
// file's data chunk is measured against the file's length (libsndfile reads
// only what is there); other formats are tried at their last frame and,
// when that fails, counted through. `*sf` may be opened afresh.
static uint64_t measure_short(const char* path, SNDFILE** sf, SF_INFO* info, std::string* note) {
  WavFile w = wav_inspect(path);
  if (wav_is_riff(w.kind)) {
    for (const RiffChunk& c : w.chunks) {
      if (memcmp(c.id, "data", 4) || c.offset + 8 + c.size <= w.check.file_bytes) continue;
      // The sizes a stream's writer leaves when it cannot know the length.
      if (c.size == 0xFFFFFFFFu) return SOUND_FILE_UNKNOWN;
      char line[256];
      snprintf(line, sizeof line,
               "the file is shorter than its header says: its data chunk counts %u bytes, the "
               "file holds %llu; recording the %lld frames it holds",
               c.size, (unsigned long long)(w.check.file_bytes - c.offset - 8),
               (long long)info->frames);
      *note = line;
      return (uint64_t)info->frames;
    }
    return SOUND_FILE_UNKNOWN;
  }
  if (info->frames == 0) return SOUND_FILE_UNKNOWN;
  if (info->frames == SF_COUNT_MAX) return count_frames(path);
  std::vector<double> frame((size_t)info->channels);
  if (sf_seek(*sf, info->frames - 1, SEEK_SET) >= 0 && sf_readf_double(*sf, frame.data(), 1) == 1 &&
      sf_seek(*sf, 0, SEEK_SET) == 0)
    return SOUND_FILE_UNKNOWN;
  // A decoder that failed a seek may be lost: counted and read afresh.
  uint64_t count = count_frames(path);
  sf_close(*sf);
  SF_INFO again{};
  *sf = sf_open(path, SFM_READ, &again);
  char line[256];
  snprintf(line, sizeof line,
           "ends after %llu of the %lld frames its header counts (cut short or damaged); "
           "recording the %llu it holds",
           (unsigned long long)count, (long long)info->frames, (unsigned long long)count);
  *note = line;
  return count;
}

// The frames a WAV stream's header counts, read as it comes; 0 for another
// format, and for the sizes a stream's writer leaves when it cannot know
// its length (0xFFFFFFFF, within one frame).
static uint64_t live_wav_count(const SF_INFO& info) {
  int type = info.format & SF_FORMAT_TYPEMASK;
  if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) return 0;
  uint64_t sample_bytes = 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
      sample_bytes = 1;
      break;
    case SF_FORMAT_PCM_16:
      sample_bytes = 2;
      break;
    case SF_FORMAT_PCM_24:
      sample_bytes = 3;
      break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      sample_bytes = 4;
      break;
    case SF_FORMAT_DOUBLE:
      sample_bytes = 8;
      break;
    default:
      return 0;
  }
  uint64_t frame_bytes = sample_bytes * (uint64_t)info.channels;
  if (info.frames <= 0 || ((uint64_t)info.frames + 1) * frame_bytes > 0xFFFFFFFFull) return 0;
  return (uint64_t)info.frames;
}

SoundFile* sound_file_open(const char* path, bool live, StdinCopyProgressFn progress,
                           void* progress_context, SoundFileInfo* info, std::string* why) {
  bool from_stdin = !strcmp(path, "-");
  if (from_stdin && stream_is_terminal(stdin)) {
    *why = "standard input is a terminal, not a sound stream";
    return nullptr;
  }
  SF_INFO sfi{};
  SNDFILE* sf = nullptr;
  std::string spooled;
  info->short_note.clear();
  uint64_t spooled_holds = SOUND_FILE_UNKNOWN;
  if (from_stdin && live) {
    if (standard_input_is_empty()) {
      *why = "standard input is empty";
      return nullptr;
    }
    sf = sf_open_fd(0, SFM_READ, &sfi, SF_FALSE);
  } else if (from_stdin) {
    spooled = stdin_copy_make(progress, progress_context, why);
    if (spooled.empty()) return nullptr;
    sf = sf_open(spooled.c_str(), SFM_READ, &sfi);
    // A stream whose header counts more than came is short, as a file
    // would be; otherwise, whatever its header said, its length is what
    // decodes.
    if (sf) spooled_holds = measure_short(spooled.c_str(), &sf, &sfi, &info->short_note);
    if (sf)
      sfi.frames =
          (sf_count_t)(spooled_holds != SOUND_FILE_UNKNOWN ? spooled_holds
                                                           : count_frames(spooled.c_str()));
  } else {
    sf = sf_open(path, SFM_READ, &sfi);
  }
  if (!sf) {
    *why = library_text(sf_strerror(nullptr));
    if (from_stdin && live)
      *why +=
          " (a stream in this format cannot be read as it comes; leave --seconds out to "
          "read it to its end first)";
  }
  // The stream's copy goes as soon as it is open (or failed to open): on
  // POSIX systems the open file stays readable.
  if (!spooled.empty()) stdin_copy_remove();
  if (!sf) return nullptr;
  if (sfi.channels <= 0 || sfi.samplerate <= 0 || sfi.frames < 0) {
    sf_close(sf);
    *why = "no usable rate or channel count";
    return nullptr;
  }
  uint64_t frames = (uint64_t)sfi.frames;
  if (from_stdin && live && sfi.frames == 0) {
    sf_close(sf);
    *why =
        "the stream's header gives no length, so it cannot be read as it comes; leave "
        "--seconds out to read it to its end first";
    return nullptr;
  }
  if (from_stdin && live) {
    // A stream's header cannot know its length: it is read to its end.
    frames = SOUND_FILE_UNKNOWN;
  } else if (!from_stdin) {
    uint64_t holds = measure_short(path, &sf, &sfi, &info->short_note);
    if (!sf) {
      *why = library_text(sf_strerror(nullptr));
      return nullptr;
    }
    if (holds != SOUND_FILE_UNKNOWN) frames = holds;
  }
  SoundFile* f = new SoundFile;
  f->short_at_open = !info->short_note.empty();
  f->sf = sf;
  f->info = sfi;
  f->live = from_stdin && live;
  if (f->live) f->live_counted = live_wav_count(sfi);
  f->frames_expected = frames;
  f->out_rate = sfi.samplerate;
  f->out_channels = f->mid_channels = (uint32_t)sfi.channels;
  f->out_frames = frames;
  info->rate = sfi.samplerate;
  info->channels = (uint32_t)sfi.channels;
  info->frames = frames;
  return f;
}

void sound_file_close(SoundFile* f) {
  if (!f) return;
  if (f->soxr) soxr_delete(f->soxr);
  sf_close(f->sf);
  delete f;
}
