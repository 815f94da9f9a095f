// A sound file read by libsndfile, remixed and resampled with libsoxr, as
// mixed samples. The file is read in order into a window of converted
// frames; drivers that mix the same frames in turn take them from the window.
#include "tools/zrn-host/source/sound_file.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <soxr.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "provider/host_api.h"
#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/wav/wav_check.h"

#define READ_FRAMES 4096u  // frames read from the file at a time

struct SoundFile {
  SNDFILE* sf;
  SF_INFO info;
  bool live;                  // a stream read as it comes: it cannot be read again
  uint64_t live_counted = 0;  // frames a live WAV stream's header counts; 0 when unknown
  bool short_at_open;         // holds fewer frames than its header counts
  double gain = 1.0;
  int32_t out_rate;
  uint32_t out_channels;
  uint32_t mid_channels;     // what the resampler works on: the fewer of in and out
  soxr_t soxr = nullptr;     // null when the rates are equal
  uint64_t out_frames;       // exact frames delivered; SOUND_FILE_UNKNOWN while live
  uint64_t frames_expected;  // frames at the file's own rate it should give
  // Converted frames [window_first, window_first + window.size() / out_channels),
  // before the gain. Mixer thread from the first pass on.
  std::vector<double> window;
  uint64_t window_first = 0;
  uint64_t produced = 0;  // output frames converted so far
  uint64_t in_read = 0;   // frames read from the file
  bool input_done = false;
  bool flushed = false;  // nothing more will come out
  std::vector<double> in_block, mid_block, out_block;
  // The last block made: several drivers mix the same frames in turn.
  uint64_t cached_first = UINT64_MAX;
  std::vector<int32_t> cached;
  // Mixer thread stores (release, `ended` last); any thread reads.
  std::atomic<bool> early{false};
  std::atomic<uint64_t> delivered{0};
  std::atomic<bool> ended{false};
};

static uint64_t frames_at_rate(uint64_t frames, int32_t from, int32_t to) {
  if (frames == SOUND_FILE_UNKNOWN) return SOUND_FILE_UNKNOWN;
  // frames * to / from, rounded, without forming frames * to: both rates
  // are below 2^31, so the remainder's product fits.
  uint64_t f = (uint32_t)from, t = (uint32_t)to;
  return frames / f * t + (frames % f * t + f / 2) / f;
}

static void put_le32(FILE* f, long offset, uint64_t v, bool* ok) {
  uint32_t x = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v;
  uint8_t b[4] = {(uint8_t)x, (uint8_t)(x >> 8), (uint8_t)(x >> 16), (uint8_t)(x >> 24)};
  *ok = *ok && fseek(f, offset, SEEK_SET) == 0 && fwrite(b, 1, 4, f) == 4;
}

// A stream kept in a file: a RIFF size of 0 and a data size of 0, which a
// stream's writer leaves for "unknown", become the bytes that followed
// them, so that the file reads to its end (sizes larger than the file, as
// 0xFFFFFFFF, libsndfile already reads as far as the file goes). Other
// files are left as they are.
static bool set_stream_length(const std::string& path, std::string* why) {
  WavFile w = wav_inspect(path.c_str());
  if (!wav_is_riff(w.kind)) return true;
  bool ok = true;
  FILE* f = fopen(path.c_str(), "r+b");
  if (!f) ok = false;
  if (ok && w.fields.riff_size == 0) {
    put_le32(f, 4, w.check.file_bytes - 8, &ok);
    ok = fclose(f) == 0 && ok;
    w = wav_inspect(path.c_str());  // the chunks, walked now to the end
    f = ok ? fopen(path.c_str(), "r+b") : nullptr;
    ok = ok && f;
  }
  for (const RiffChunk& c : w.chunks) {
    if (!ok || memcmp(c.id, "data", 4) || c.size != 0) continue;
    put_le32(f, (long)c.offset + 4, w.check.file_bytes - c.offset - 8, &ok);
    break;
  }
  if (f) ok = fclose(f) == 0 && ok;
  if (!ok) *why = "cannot set the length of the stream kept in " + path;
  return ok;
}

// The temporary file standard input is copied to, for the handler: set
// before the handler is caught, emptied only once the file is gone.
static char g_spool_path[4096];
static bool g_quiet = false;  // no word of the copy's progress

void sound_file_set_quiet(bool quiet) { g_quiet = quiet; }

// Signal handler from the copy's creation until its removal: a stop signal
// removes the copy, then ends the program as the signal would have.
static void on_signal_while_spooling(int signal_number) {
  // The signal may be delivered only once this returns (as under a
  // sanitizer that defers it), so the code it interrupted gets its errno back.
  int saved_errno = errno;
  if (g_spool_path[0]) unlink(g_spool_path);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  errno = saved_errno;
}

// Main thread. Removes the copy, then gives the stop signals back to their
// default: no signal between the two can leave the file behind.
static void remove_spool(void) {
  if (g_spool_path[0]) unlink(g_spool_path);
  g_spool_path[0] = 0;
  default_stop_signals();
}

// The copy's size on standard error while a stream has not ended: on a
// terminal redrawn in place, otherwise a line every ten seconds; nothing the
// first second, so that a short stream reads in silence.
struct SpoolProgress {
  std::chrono::steady_clock::time_point start, next;
  bool terminal, said;
};

// `done` closes the line once the copy stops; only a stream that `ended`
// (rather than a copy that failed, which its error line then says) is said
// to have ended.
static void spool_progress(SpoolProgress* p, const std::string& path, uint64_t bytes, bool done,
                           bool ended = false) {
  if (g_quiet) return;
  auto now = std::chrono::steady_clock::now();
  if (done) {
    if (p->said && p->terminal) fputc('\n', stderr);
    if (p->said && !p->terminal && ended)
      fprintf(stderr, "zrn-host: standard input ended after %llu bytes\n",
              (unsigned long long)bytes);
    return;
  }
  if (now < p->next) return;
  if (!p->said)
    fprintf(stderr, "zrn-host: reading standard input to its end (no --seconds) into %s\n",
            path.c_str());
  p->said = true;
  if (p->terminal) {
    fprintf(stderr, "\rstandard input: %llu bytes copied", (unsigned long long)bytes);
    p->next = now + std::chrono::milliseconds(250);
  } else {
    fprintf(stderr, "zrn-host: standard input: %llu bytes copied so far\n",
            (unsigned long long)bytes);
    p->next = now + std::chrono::seconds(10);
  }
  fflush(stderr);
}

// Copies standard input to a new temporary file (see temp_file_create) up to
// its end, its lengths set as set_stream_length does; its path, or "" with
// `why` set. From here until remove_spool a stop signal removes the copy and
// ends the program; every failure here removes it too.
static std::string spool_standard_input(std::string* why) {
  std::string folder = temp_folder(why);
  if (folder.empty()) return "";
  // The handler is caught before the file exists; temp_file_create completes
  // the name in g_spool_path before it creates the file.
  catch_stop_signals(on_signal_while_spooling);
  int fd = temp_file_create(folder, "zrn-host-stdin", g_spool_path, sizeof g_spool_path, why);
  if (fd < 0) {
    default_stop_signals();
    return "";
  }
  std::string path = g_spool_path;
  SpoolProgress progress{};
  progress.start = std::chrono::steady_clock::now();
  progress.next = progress.start + std::chrono::seconds(1);
  progress.terminal = stream_is_terminal(stderr);
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  bool ok = true, read_failed = false;
  int write_errno = 0;
  for (;;) {
    // Waits for bytes no longer than the next word of progress is due, so
    // that a stream that pauses is still said to be read.
    struct pollfd in = {0, POLLIN, 0};
    if (!g_quiet && poll(&in, 1, 250) == 0) {
      spool_progress(&progress, path, total, false);
      continue;
    }
    ssize_t got = read(0, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_failed = true;
    if (got <= 0) break;
    for (ssize_t at = 0; ok && at < got;) {
      ssize_t put = write(fd, buffer.data() + at, (size_t)(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        write_errno = put < 0 ? errno : ENOSPC;
        ok = false;
      } else {
        at += put;
      }
    }
    if (!ok) break;
    total += (uint64_t)got;
    spool_progress(&progress, path, total, false);
  }
  if (close(fd) != 0 && ok) {
    write_errno = errno;
    ok = false;
  }
  spool_progress(&progress, path, total, true, ok && !read_failed);
  if (read_failed) {
    ok = false;
    *why = "reading standard input failed";
  } else if (!ok) {
    *why = "cannot keep standard input in " + path + ": " + strerror(write_errno);
  } else if (total == 0) {
    ok = false;
    *why = "standard input is empty";
  }
  if (ok) ok = set_stream_length(path, why);
  if (!ok) {
    remove_spool();
    return "";
  }
  return path;
}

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

SoundFile* sound_file_open(const char* path, bool live, SoundFileInfo* info, std::string* why) {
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
    spooled = spool_standard_input(why);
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
    *why = sf_strerror(nullptr);
    if (from_stdin && live)
      *why +=
          " (a stream in this format cannot be read as it comes; leave --seconds out to "
          "read it to its end first)";
  }
  // The stream's copy goes as soon as it is open (or failed to open): on
  // POSIX systems the open file stays readable.
  if (!spooled.empty()) remove_spool();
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
      *why = sf_strerror(nullptr);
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

bool sound_file_set_output(SoundFile* f, int32_t rate, uint32_t channels, std::string* why) {
  uint32_t in_channels = (uint32_t)f->info.channels;
  if (channels < 1 || channels > 2 || in_channels > 2) {
    *why = "only 1 or 2 channels can be remixed to 1 or 2";
    return false;
  }
  if (rate <= 0) {
    *why = "no output rate";
    return false;
  }
  if (f->soxr) soxr_delete(f->soxr);
  f->soxr = nullptr;
  f->out_rate = rate;
  f->out_channels = channels;
  f->mid_channels = in_channels < channels ? in_channels : channels;
  f->out_frames = frames_at_rate(f->frames_expected, f->info.samplerate, rate);
  if (rate != f->info.samplerate) {
    // High quality (20-bit, flat to 95 % of the lower Nyquist frequency) is
    // beyond what 16-bit output can show; one thread, as the mixer is one.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    f->soxr =
        soxr_create(f->info.samplerate, rate, f->mid_channels, &error, &io, &quality, &runtime);
    if (!f->soxr) {
      *why = std::string("the resampler refuses ") + std::to_string(f->info.samplerate) +
             " Hz to " + std::to_string(rate) + " Hz: " + (error ? error : "no reason given");
      return false;
    }
  }
  return true;
}

void sound_file_set_gain(SoundFile* f, double gain) { f->gain = gain; }

uint64_t sound_file_output_frames(const SoundFile* f) { return f->out_frames; }

bool sound_file_ended(const SoundFile* f, uint64_t* delivered, bool* early) {
  if (!f->ended.load(std::memory_order_acquire)) return false;
  *delivered = f->delivered.load(std::memory_order_relaxed);
  *early = f->early.load(std::memory_order_relaxed);
  return true;
}

const char* sound_file_early_cause(const SoundFile* f) {
  if (!f->live) return "a read failed";
  // Main thread, once the source has ended: the mixer no longer writes `f`.
  static char cause[96];
  snprintf(cause, sizeof cause, "the stream, whose header counts %llu frames, ended",
           (unsigned long long)f->live_counted);
  return cause;
}

bool sound_file_short(const SoundFile* f) {
  return f->short_at_open || f->early.load(std::memory_order_relaxed);
}

void sound_file_close(SoundFile* f) {
  if (!f) return;
  if (f->soxr) soxr_delete(f->soxr);
  sf_close(f->sf);
  delete f;
}

// Appends `frames` frames of `mid_channels` channels to the window in the
// output's channels, no further than the exact count.
static void append_output(SoundFile* f, const double* mid, uint64_t frames) {
  if (f->out_frames != SOUND_FILE_UNKNOWN && f->produced + frames > f->out_frames)
    frames = f->out_frames - f->produced;
  size_t at = f->window.size();
  f->window.resize(at + (size_t)frames * f->out_channels);
  double* w = &f->window[at];
  if (f->mid_channels == f->out_channels) {
    memcpy(w, mid, (size_t)frames * f->out_channels * sizeof *w);
  } else {  // mono to stereo: the one channel in both
    for (uint64_t i = 0; i < frames; i++) w[2 * i] = w[2 * i + 1] = mid[i];
  }
  f->produced += frames;
}

// Reads, remixes and resamples the next piece of the file into the window.
// At the end of the input the resampler gives out what it holds; a file
// whose output falls short of the exact count is made up with silence (the
// resampler's last frames), so that the count stays exact.
static void convert_more(SoundFile* f) {
  uint32_t in_channels = (uint32_t)f->info.channels;
  size_t got = 0;
  if (!f->input_done) {
    f->in_block.resize((size_t)READ_FRAMES * in_channels);
    sf_count_t n = sf_readf_double(f->sf, f->in_block.data(), READ_FRAMES);
    got = n > 0 ? (size_t)n : 0;
    f->in_read += got;
    if (got < READ_FRAMES) {
      f->input_done = true;
      if (!f->live ? f->in_read < f->frames_expected : f->in_read < f->live_counted)
        f->early.store(true, std::memory_order_relaxed);
    }
  }
  const double* mid = f->in_block.data();
  if (in_channels > f->mid_channels) {  // stereo to mono: the mean of the two
    f->mid_block.resize(got);
    for (size_t i = 0; i < got; i++)
      f->mid_block[i] = 0.5 * (f->in_block[2 * i] + f->in_block[2 * i + 1]);
    mid = f->mid_block.data();
  }
  if (!f->soxr) {
    append_output(f, mid, got);
    if (f->input_done) f->flushed = true;
  } else {
    size_t room = (size_t)ceil((double)READ_FRAMES * f->out_rate / f->info.samplerate) + 64;
    f->out_block.resize(room * f->mid_channels);
    size_t used = 0;
    do {  // all of the piece goes in; at the end, until nothing comes out
      size_t idone = 0, odone = 0;
      soxr_process(f->soxr, f->input_done && used == got ? nullptr : mid + used * f->mid_channels,
                   got - used, &idone, f->out_block.data(), room, &odone);
      used += idone;
      append_output(f, f->out_block.data(), odone);
      if (f->input_done && used == got && odone == 0) f->flushed = true;
      if (idone == 0 && odone == 0) break;
    } while (used < got || (f->input_done && !f->flushed));
  }
  if (f->out_frames != SOUND_FILE_UNKNOWN && f->produced >= f->out_frames) f->flushed = true;
  if (f->flushed && f->out_frames != SOUND_FILE_UNKNOWN && f->produced < f->out_frames &&
      !f->early.load(std::memory_order_relaxed)) {
    f->window.resize(f->window.size() + (size_t)(f->out_frames - f->produced) * f->out_channels,
                     0.0);
    f->produced = f->out_frames;
  }
}

// Starts the file over, for a driver that asks for frames the window has let
// go. False for a live stream, which cannot be read again.
static bool rewind(SoundFile* f) {
  if (f->live || sf_seek(f->sf, 0, SEEK_SET) < 0) return false;
  if (f->soxr) soxr_clear(f->soxr);
  f->window.clear();
  f->window_first = f->produced = f->in_read = 0;
  f->input_done = f->flushed = false;
  return true;
}

// libsndfile's full scale is 1.0, that of mixed samples 2^26: a 16-bit sample
// s arrives as s / 2^15 and leaves as s << 11, exactly. Float files may hold
// values beyond 1.0; they stay beyond full scale, up to what 32 bits hold.
static int32_t to_mixed(double v, double gain) {
  double x = floor(v * (double)MIX_FULL_SCALE * gain + 0.5);
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return (int32_t)x;
}

// Lets go of the window's frames more than a second before `frame`, kept for
// drivers a few passes behind; in large steps, so that the window is not
// moved on every pass.
static void let_go(SoundFile* f, uint64_t frame) {
  uint32_t ch = f->out_channels;
  uint64_t keep = (uint64_t)f->out_rate + READ_FRAMES;
  if (frame <= f->window_first + 2 * keep) return;
  uint64_t drop = frame - keep - f->window_first;
  uint64_t held = f->window.size() / ch;
  if (drop > held) drop = held;
  f->window.erase(f->window.begin(), f->window.begin() + (ptrdiff_t)(drop * ch));
  f->window_first += drop;
}

// Fills `out` with output frames [frame, frame + frames) as mixed samples.
static void make_block(SoundFile* f, uint64_t frame, uint32_t frames, int32_t* out) {
  uint32_t ch = f->out_channels;
  memset(out, 0, (size_t)frames * ch * sizeof *out);
  if (frame < f->window_first && !rewind(f)) return;
  while (f->window_first + f->window.size() / ch < frame + frames && !f->flushed) {
    convert_more(f);
    let_go(f, frame);
  }
  uint64_t window_end = f->window_first + f->window.size() / ch;
  for (uint64_t i = frame < f->window_first ? f->window_first : frame;
       i < frame + frames && i < window_end; i++)
    for (uint32_t c = 0; c < ch; c++)
      out[(i - frame) * ch + c] =
          to_mixed(f->window[(size_t)(i - f->window_first) * ch + c], f->gain);
  if (f->flushed && frame + frames >= window_end && !f->ended.load(std::memory_order_relaxed)) {
    f->delivered.store(window_end, std::memory_order_relaxed);
    // Publishes `delivered` and `early` to sound_file_ended.
    f->ended.store(true, std::memory_order_release);
  }
}

void sound_file_source(void* context, uint32_t, uint64_t first_sample, int32_t* out,
                       uint32_t samples, uint32_t channels) {
  SoundFile* f = (SoundFile*)context;
  if (channels == 0 || channels != f->out_channels) {
    memset(out, 0, samples * sizeof *out);
    return;
  }
  if (f->cached_first != first_sample || f->cached.size() != samples) {
    f->cached.resize(samples);
    f->cached_first = first_sample;
    make_block(f, first_sample / channels, samples / channels, f->cached.data());
  }
  memcpy(out, f->cached.data(), samples * sizeof *out);
}
