// Joining parts into one file: each part held under the recording's lock and
// read through libsndfile's virtual I/O over that one handle, the output
// written under a temporary name, read back, compared, renamed into place.
#include "tools/zrn-host/wav/wav_join.h"

#include <errno.h>
#include <fcntl.h>
#include <sndfile.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/wav/flac_stream.h"
#include "tools/zrn-host/wav/frame_hash.h"
#include "tools/zrn-host/wav/library_text.h"
#include "tools/zrn-host/wav/sound_reader.h"

namespace fs = std::filesystem;

bool join_available(void) { return true; }

// One part: held while it is checked, copied or compared, one part at a
// time; libsndfile reads it through `reader`. Never moved once held (`io`
// points at `held`, `reader` at `io`).
struct JoinPart {
  bool open;  // `held` (and `sf`, when set) are open
  HeldFile held;
  WavIo io;
  SoundReader reader;  // libsndfile's position in the file, through `io`
  SNDFILE* sf;
  SF_INFO info;
  // What the first check found, which each later hold must find again.
  bool checked;
  bool has_id;
  FileIdentity id;
  uint64_t bytes;
  SF_INFO checked_info;
};

// The bits of a sample in libsndfile's integer PCM subformats; 0 for any other.
static int pcm_bits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

// libsndfile's format for `container` holding `bits`-bit integer samples:
// unsigned bytes for 8 bits in the RIFF forms (what a capture holds), signed
// in FLAC.
static int sndfile_format(JoinFormat container, int bits) {
  int major = container == JOIN_RF64   ? SF_FORMAT_RF64
              : container == JOIN_W64  ? SF_FORMAT_W64
              : container == JOIN_FLAC ? SF_FORMAT_FLAC
                                       : SF_FORMAT_WAV;
  int sub = bits == 8    ? (container == JOIN_FLAC ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8)
            : bits == 16 ? SF_FORMAT_PCM_16
            : bits == 24 ? SF_FORMAT_PCM_24
                         : SF_FORMAT_PCM_32;
  return major | sub;
}

static const char* container_words(JoinFormat f) {
  switch (f) {
    case JOIN_RF64:
      return "RF64";
    case JOIN_W64:
      return "Wave64";
    case JOIN_FLAC:
      return "FLAC";
    default:
      return "WAV";
  }
}

// The state of one join, so that every way out releases the same things.
struct Join {
  const JoinRequest* request;
  JoinResult* result;
  std::unique_ptr<JoinPart[]> parts;
  int out_fd;
  bool has_bext;  // the first part's bext chunk, in `bext`
  SF_BROADCAST_INFO bext;
  std::vector<char> temp;  // the temporary file's name, "" until made
  FileIdentity seen;       // what --force may replace at the output's name: nothing, or this
};

static bool refuse(Join* j, int part, std::string why) {
  j->result->status = JOIN_REFUSED;
  j->result->part = part;
  j->result->reason = std::move(why);
  return false;
}

static bool fail(Join* j, int part, std::string why) {
  j->result->status = JOIN_FAILED;
  j->result->part = part;
  j->result->reason = std::move(why);
  return false;
}

static bool stopped(Join* j) {
  if (!j->request->stop || !*j->request->stop) return false;
  j->result->status = JOIN_STOPPED;
  j->result->reason = "stopped before the join was complete";
  return true;
}

// "part N 'PATH'", N counted from 1, for the reasons.
static std::string part_words(const Join* j, size_t i) {
  return wav_text("part %zu '%s'", i + 1, j->request->parts[i].c_str());
}

static void close_part(JoinPart* p) {
  if (!p->open) return;
  if (p->sf) sf_close(p->sf);
  p->sf = nullptr;
  held_close(&p->held);
  p->open = false;
}

static void release(Join* j) {
  for (size_t i = 0; i < j->request->parts.size(); i++) close_part(&j->parts[i]);
  if (j->out_fd >= 0) close(j->out_fd);
  j->out_fd = -1;
  if (j->temp[0]) unlink(j->temp.data());
}

// With --force: the output's name still holds what the check saw there
// (nothing, or the same file), and no recording holds it. A recording's file
// is never replaced, nor a file that took the name since: it is left as it is.
static bool output_still_as_seen(Join* j) {
  const char* out = j->request->out.c_str();
  if (!j->request->force) return true;
  if (!same_identity(file_identity(j->request->out), j->seen))
    return refuse(j, -1,
                  wav_text(j->seen.exists ? "output '%s' was replaced since it was checked; it "
                                            "is left as it is"
                                          : "output '%s' appeared since it was checked; it is "
                                            "left as it is",
                           out));
  if (j->seen.exists && file_being_recorded(j->request->out))
    return refuse(j, -1,
                  wav_text("output '%s' is being recorded (another program holds it); refused "
                           "even with --force",
                           out));
  return true;
}

// The output's name, before any part is read: a name that is taken, or is
// one of the parts, is refused first.
static bool check_output(Join* j) {
  const JoinRequest& r = *j->request;
  const char* out = r.out.c_str();
  if (r.out.empty()) return refuse(j, -1, "no output name");
  fs::path folder = fs::path(r.out).parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec))
    return refuse(
        j, -1,
        wav_text("cannot write '%s': folder '%s' does not exist", out, folder.string().c_str()));
  for (size_t i = 0; i < r.parts.size(); i++)
    if (fs::equivalent(r.out, r.parts[i], ec))
      return refuse(j, (int)i,
                    wav_text("output '%s' is %s itself; refused even with --force", out,
                             part_words(j, i).c_str()));
  if (fs::is_directory(r.out, ec))
    return refuse(j, -1, wav_text("output '%s' is a folder; refused even with --force", out));
  std::string special = special_file_kind(r.out);
  if (!special.empty())
    return refuse(j, -1,
                  wav_text("output '%s' is %s; only a regular file can be joined into; refused "
                           "even with --force",
                           out, special.c_str()));
  FileIdentity now = file_identity(r.out);
  if (!r.force && now.exists)
    return refuse(j, -1, wav_text("output '%s' already exists; give --force to overwrite it", out));
  j->seen = r.expected_given ? r.expected : now;
  return output_still_as_seen(j);
}

// The steps of the system that fail for want of its resources (open files,
// memory) or of the disk itself, not for what the part is.
static bool system_failure(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO;
}

static std::string changed_words(const Join* j, size_t i) {
  return part_words(j, i) +
         " changed since it was checked (another file, length or format at its name); "
         "nothing was joined";
}

// Holds part `i` under the shared lock, checks it against its header, and
// opens it with libsndfile. The first time it notes what it found; each time
// after, it must find the same file, of the same length and format.
static bool open_part(Join* j, size_t i) {
  JoinPart* p = &j->parts[i];
  std::string words = part_words(j, i), why;
  errno = 0;
  HoldResult h = wav_io_hold(j->request->parts[i].c_str(), HOLD_SHARED, &p->held, &p->io, &why);
  int error = errno;
  if (h == HOLD_IN_USE)
    return refuse(j, (int)i,
                  words +
                      " is being recorded (another program holds it); join it once the "
                      "recording has ended");
  if (h != HOLD_TAKEN) {
    if (system_failure(error)) return fail(j, (int)i, words + " cannot be opened: " + why);
    return refuse(j, (int)i, words + " cannot be opened: " + why);
  }
  p->open = true;
  FileIdentity me{};
  bool known = held_identity(&p->held, &me);
  if (p->checked) {
    if (known != p->has_id || (known && !same_identity(me, p->id)) || p->io.file_bytes != p->bytes)
      return refuse(j, (int)i, changed_words(j, i));
  } else {
    // The same file named twice (a link, another path to it) would put its
    // frames in the output twice.
    if (known)
      for (size_t k = 0; k < i; k++)
        if (j->parts[k].has_id && same_identity(me, j->parts[k].id))
          return refuse(j, (int)i, words + " is the same file as " + part_words(j, k));
    p->has_id = known;
    p->id = me;
    p->bytes = p->io.file_bytes;
  }
  WavFile w = wav_inspect_io(&p->io);
  if (!w.check.readable) return fail(j, (int)i, words + " cannot be read: a read failed");
  // A RIFF WAV is judged by its chunks; the 64-bit forms by libsndfile's
  // findings on their sizes below; every part, whatever its format, by
  // libsndfile reading every frame it counts, at the copy.
  if (wav_is_riff(w.kind) && !w.valid) {
    std::string problem = w.problems.empty() ? w.summary : w.problems[0];
    if (wav_repair_plan(w).mend)
      return refuse(j, (int)i,
                    words + " disagrees with its header: " + problem + "; repair it first");
    return refuse(j, (int)i, words + " is not a valid WAV: " + problem);
  }
  p->reader = SoundReader{&p->io, 0};
  p->info = SF_INFO{};
  p->sf = sf_open_virtual(&k_sound_reader_io, SFM_READ, &p->info, &p->reader);
  // A failed read reads as the file's end to libsndfile, which may then
  // take the header for another: whatever it found is not the part's.
  if (p->io.read_failed) return fail(j, (int)i, words + " cannot be read: a read failed");
  if (!p->sf)
    return refuse(
        j, (int)i,
        words + " is not a sound file libsndfile reads: " + library_text(sf_strerror(nullptr)));
  if (w.kind == WAV_RF64 || w.kind == WAV_WAVE64) {
    std::string disagrees = sound_size_line(p->sf);
    if (!disagrees.empty())
      return refuse(j, (int)i,
                    words + " disagrees with its header: libsndfile reads \"" + disagrees +
                        "\"; a part must hold every frame its header counts");
  }
  if (!pcm_bits(p->info.format))
    return refuse(j, (int)i,
                  words +
                      " holds samples that are not integer PCM; join copies 8-, 16-, 24- "
                      "and 32-bit integer samples only");
  if (p->checked) {
    const SF_INFO& was = p->checked_info;
    if (p->info.frames != was.frames || p->info.format != was.format ||
        p->info.samplerate != was.samplerate || p->info.channels != was.channels)
      return refuse(j, (int)i, changed_words(j, i));
  } else {
    p->checked_info = p->info;
    p->checked = true;
  }
  return true;
}

// Part `i` against the first: the first of rate, channels and sample size
// that differs, in words; "" when they agree.
static std::string mismatch(const Join* j, size_t i) {
  const SF_INFO& a = j->parts[0].info;
  const SF_INFO& b = j->parts[i].info;
  std::string was, is;
  if (a.samplerate != b.samplerate) {
    was = wav_text("%d Hz", a.samplerate);
    is = wav_text("%d Hz", b.samplerate);
  } else if (a.channels != b.channels) {
    was = wav_text("%d channel%s", a.channels, a.channels == 1 ? "" : "s");
    is = wav_text("%d channel%s", b.channels, b.channels == 1 ? "" : "s");
  } else if (pcm_bits(a.format) != pcm_bits(b.format)) {
    was = wav_text("%d-bit", pcm_bits(a.format));
    is = wav_text("%d-bit", pcm_bits(b.format));
  } else {
    return "";
  }
  return part_words(j, i) + " is " + is + ", " + part_words(j, 0) + " is " + was +
         ": the parts must share rate, channels and sample size";
}

// Samples per block of the copy and the comparison.
#define JOIN_BLOCK_SAMPLES 65536
// Bytes written between two starts of the disk's write-back.
#define JOIN_WRITEBACK_BYTES (8u << 20)
// Samples per block of the read-back, whose hash is all that is kept.
#define JOIN_READ_BACK_SAMPLES (1 << 20)

static void report_progress(const Join* j, uint64_t done) {
  if (j->request->progress)
    j->request->progress(j->request->progress_context, done, 2 * j->result->frames);
}

// Why a write of the output failed, in the tool's words: the system's own
// reason when the write left one, since libsndfile's text for an encoder
// whose write failed names something else (a FLAC "decoder" problem).
static std::string write_failure_words(SNDFILE* out, int error, const char* path) {
  if (error == ENOSPC || (error == 0 && disk_free_bytes(path) == 0))
    return "no space left on the disk";
  if (error != 0) return strerror(error);
  return library_text(sf_strerror(out));
}

// Samples of up to 16 bits go through libsndfile as shorts, which it moves
// between a 16-bit file and the block without a conversion; wider ones as
// ints. Either way every value is kept exactly. `block` holds ints, and as
// many shorts.
static bool narrow_samples(const Join* j) { return j->result->bits <= 16; }

static size_t sample_bytes(const Join* j) {
  return narrow_samples(j) ? sizeof(short) : sizeof(int);
}

static sf_count_t read_frames(const Join* j, SNDFILE* sf, int* block, sf_count_t frames) {
  return narrow_samples(j) ? sf_readf_short(sf, (short*)block, frames)
                           : sf_readf_int(sf, block, frames);
}

static sf_count_t write_frames(const Join* j, SNDFILE* sf, int* block, sf_count_t frames) {
  return narrow_samples(j) ? sf_writef_short(sf, (short*)block, frames)
                           : sf_writef_int(sf, block, frames);
}

// The words for a FLAC stream's failed write.
static std::string flac_failure_words(const FlacStream* s, const char* path) {
  if (s->encoder_failed) return "the FLAC encoder failed";
  return write_failure_words(nullptr, s->error, path);
}

// Copies every part's frames into `out`, or into the FLAC stream `flac`
// when there is one, in order, and keeps the hash of the frames as written
// in `*written`.
static bool copy_frames(Join* j, SNDFILE* out, FlacStream* flac, std::vector<int>* block,
                        FrameHash* written) {
  JoinResult* r = j->result;
  int channels = r->channels;
  sf_count_t block_frames = (sf_count_t)(block->size() / (size_t)channels);
  uint64_t done = 0, written_bytes = 0, started_bytes = 0;
  frame_hash_start(written);
  for (size_t i = 0; i < j->request->parts.size(); i++) {
    JoinPart* p = &j->parts[i];
    if (!open_part(j, i)) return false;
    uint64_t left = (uint64_t)p->info.frames;
    while (left > 0) {
      if (stopped(j)) return false;
      sf_count_t want = left < (uint64_t)block_frames ? (sf_count_t)left : block_frames;
      sf_count_t got = read_frames(j, p->sf, block->data(), want);
      uint64_t at = (uint64_t)p->info.frames - left;
      if (got != want || p->io.read_failed)
        return fail(
            j, (int)i,
            p->io.read_failed
                ? wav_text("%s: a read failed at frame %llu", part_words(j, i).c_str(),
                           (unsigned long long)(at + (got > 0 ? got : 0)))
                : wav_text("%s ends at frame %llu, before the %llu frames its header "
                           "counts; repair it first",
                           part_words(j, i).c_str(), (unsigned long long)(at + (got > 0 ? got : 0)),
                           (unsigned long long)p->info.frames));
      frame_hash_add(written, block->data(), (size_t)got * (size_t)channels * sample_bytes(j));
      if (flac && !flac_stream_add(flac, block->data(), (size_t)got, narrow_samples(j)))
        return fail(j, -1,
                    wav_text("writing '%s' failed: %s", j->temp.data(),
                             flac_failure_words(flac, j->temp.data()).c_str()));
      errno = 0;
      if (!flac && write_frames(j, out, block->data(), got) != got)
        return fail(j, -1,
                    wav_text("writing '%s' failed: %s", j->temp.data(),
                             write_failure_words(out, errno, j->temp.data()).c_str()));
      left -= (uint64_t)got;
      done += (uint64_t)got;
      // The disk takes the frames while the copy goes on, so that the sync
      // after it waits for little more than the last of them.
      written_bytes += (uint64_t)got * (uint64_t)channels * sample_bytes(j);
      if (written_bytes - started_bytes >= JOIN_WRITEBACK_BYTES) {
        file_start_writeback(j->out_fd);
        started_bytes = written_bytes;
      }
      report_progress(j, done);
    }
    close_part(p);
  }
  return true;
}

// libsndfile's reading of the written file, opened afresh through `fd`: the
// frames, channels, rate and format it was written with, or a failure.
static SNDFILE* open_written(Join* j, int fd, int format) {
  JoinResult* r = j->result;
  if (lseek(fd, 0, SEEK_SET) != 0) {
    fail(j, -1, wav_text("reading '%s' back failed: %s", j->temp.data(), strerror(errno)));
    return nullptr;
  }
  SF_INFO info{};
  SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (!sf) {
    fail(j, -1,
         wav_text("reading '%s' back failed: %s", j->temp.data(),
                  library_text(sf_strerror(nullptr)).c_str()));
    return nullptr;
  }
  if ((uint64_t)info.frames != r->frames || info.channels != r->channels ||
      info.samplerate != r->sample_rate || info.format != format) {
    fail(j, -1,
         wav_text("'%s' reads back as %lld frames of %d channels at %d Hz (format 0x%x), "
                  "not as written",
                  j->temp.data(), (long long)info.frames, info.channels, info.samplerate,
                  (unsigned)info.format));
    sf_close(sf);
    return nullptr;
  }
  return sf;
}

// Reads the written file back through `fd` and compares every frame with the
// parts, read again: where the hash of the file read back differs from the
// one kept while writing, to find the first frame that differs.
static bool verify_frames(Join* j, int fd, int format, std::vector<int>* block,
                          std::vector<int>* back) {
  JoinResult* r = j->result;
  SNDFILE* sf = open_written(j, fd, format);
  if (!sf) return false;
  bool ok = true;
  int channels = r->channels;
  sf_count_t block_frames = (sf_count_t)(block->size() / (size_t)channels);
  uint64_t frame = 0;
  for (size_t i = 0; ok && i < j->request->parts.size(); i++) {
    JoinPart* p = &j->parts[i];
    if (!open_part(j, i)) {
      ok = false;
      break;
    }
    uint64_t left = (uint64_t)p->info.frames;
    while (ok && left > 0) {
      if (stopped(j)) {
        ok = false;
        break;
      }
      sf_count_t want = left < (uint64_t)block_frames ? (sf_count_t)left : block_frames;
      if (sf_readf_int(p->sf, block->data(), want) != want) {
        ok = fail(j, (int)i, part_words(j, i) + " cannot be read again: a read failed");
        break;
      }
      if (sf_readf_int(sf, back->data(), want) != want) {
        ok = fail(j, -1,
                  wav_text("'%s' reads back short, at frame %llu of %llu", j->temp.data(),
                           (unsigned long long)frame, (unsigned long long)r->frames));
        break;
      }
      size_t n = (size_t)want * (size_t)channels;
      if (memcmp(block->data(), back->data(), n * sizeof(int)) != 0) {
        size_t k = 0;
        while (k < n && (*block)[k] == (*back)[k]) k++;
        ok = fail(j, -1,
                  wav_text("'%s' does not read back as written: frame %llu differs", j->temp.data(),
                           (unsigned long long)(frame + k / (size_t)channels)));
        break;
      }
      left -= (uint64_t)want;
      frame += (uint64_t)want;
      report_progress(j, r->frames + frame);
    }
    if (ok && p->io.read_failed)
      ok = fail(j, (int)i, part_words(j, i) + " cannot be read again: a read failed");
    close_part(p);
  }
  sf_close(sf);
  return ok;
}

// Reads the written file back through `fd` in large blocks and compares the
// hash of its frames with `written`, kept while they were written. A
// difference is then found frame by frame against the parts (verify_frames).
static bool verify_hash(Join* j, int fd, int format, const FrameHash& written,
                        std::vector<int>* block, std::vector<int>* back) {
  JoinResult* r = j->result;
  SNDFILE* sf = open_written(j, fd, format);
  if (!sf) return false;
  int channels = r->channels;
  std::vector<int> big(JOIN_READ_BACK_SAMPLES < channels
                           ? (size_t)channels
                           : JOIN_READ_BACK_SAMPLES / (size_t)channels * (size_t)channels);
  sf_count_t block_frames = (sf_count_t)(big.size() / (size_t)channels);
  FrameHash read{};
  frame_hash_start(&read);
  uint64_t frame = 0;
  bool ok = true;
  while (ok && frame < r->frames) {
    if (stopped(j)) {
      ok = false;
      break;
    }
    uint64_t left = r->frames - frame;
    sf_count_t want = left < (uint64_t)block_frames ? (sf_count_t)left : block_frames;
    if (read_frames(j, sf, big.data(), want) != want) {
      ok = fail(j, -1,
                wav_text("'%s' reads back short, at frame %llu of %llu", j->temp.data(),
                         (unsigned long long)frame, (unsigned long long)r->frames));
      break;
    }
    frame_hash_add(&read, big.data(), (size_t)want * (size_t)channels * sample_bytes(j));
    frame += (uint64_t)want;
    report_progress(j, r->frames + frame);
  }
  sf_close(sf);
  if (!ok) return false;
  if (frame_hash_end(&read) != frame_hash_end(&written)) {
    if (!verify_frames(j, fd, format, block, back)) return false;
    return fail(j, -1, wav_text("'%s' does not read back as written", j->temp.data()));
  }
  // Each part held again and judged by what is held, as the comparison
  // frame by frame would: a part another program replaced or changed
  // since its copy is refused, though its frames are not read again.
  for (size_t i = 0; i < j->request->parts.size(); i++) {
    bool held = open_part(j, i);
    close_part(&j->parts[i]);
    if (!held) return false;
  }
  return true;
}

// Reads the written FLAC file back: its header through libsndfile, as for
// every format, and its frames decoded a chunk a thread, each compared by
// its hash with the samples it was encoded from. A difference is then found
// frame by frame against the parts (verify_frames).
static bool verify_flac(Join* j, int fd, int format, const FlacStream& flac,
                        std::vector<int>* block, std::vector<int>* back) {
  SNDFILE* sf = open_written(j, fd, format);
  if (!sf) return false;
  sf_close(sf);
  report_progress(j, j->result->frames);
  int error = 0;
  FlacVerdict verdict = flac_stream_verify(&flac, fd, &error);
  if (verdict == FLAC_READ_FAILED)
    return fail(j, -1, wav_text("reading '%s' back failed: %s", j->temp.data(), strerror(error)));
  if (verdict == FLAC_DIFFERS) {
    if (!verify_frames(j, fd, format, block, back)) return false;
    return fail(j, -1, wav_text("'%s' does not read back as written", j->temp.data()));
  }
  report_progress(j, 2 * j->result->frames);
  // Each part held again and judged by what is held, as after a hash's
  // comparison.
  for (size_t i = 0; i < j->request->parts.size(); i++) {
    bool held = open_part(j, i);
    close_part(&j->parts[i]);
    if (!held) return false;
  }
  return !stopped(j);
}

// The temporary file's permissions made those of a new file: 0644 less the
// umask. The umask is read by setting it, so no other thread may create
// files meanwhile (join runs alone on the control side).
static bool give_new_file_mode(int fd) {
  mode_t mask = umask(077);
  umask(mask);
  return fchmod(fd, 0644 & ~mask) == 0;
}

// Renames the temporary file to the output. Without force a file that took
// the name meanwhile stays: the name is linked only if free, then the
// temporary name removed; where the file system has no links, renamed after
// a last look.
static bool put_in_place(Join* j) {
  const char* temp = j->temp.data();
  const char* out = j->request->out.c_str();
  // With --force only what the check saw is replaced: a name that was free
  // is taken as without --force, a file there only while it is still that
  // file and no recording holds it.
  if (j->request->force && !output_still_as_seen(j)) return false;
  if (!j->request->force || !j->seen.exists) {
    if (link(temp, out) == 0) {
      unlink(temp);
      j->temp[0] = 0;
      return true;
    }
    if (errno == EEXIST && j->request->force)
      return refuse(
          j, -1, wav_text("output '%s' appeared since it was checked; it is left as it is", out));
    if (errno == EEXIST)
      return refuse(j, -1,
                    wav_text("output '%s' already exists; give --force to overwrite it", out));
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK)
      return fail(j, -1, wav_text("renaming '%s' to '%s' failed: %s", temp, out, strerror(errno)));
    if (file_identity(j->request->out).exists)
      return refuse(j, -1,
                    wav_text(j->request->force
                                 ? "output '%s' appeared since it was checked; it is left as it is"
                                 : "output '%s' already exists; give --force to overwrite it",
                             out));
  }
  if (rename(temp, out) != 0)
    return fail(j, -1, wav_text("renaming '%s' to '%s' failed: %s", temp, out, strerror(errno)));
  j->temp[0] = 0;
  return true;
}

// The bext chunk for a take that began `start_ms` after 1970 UTC at `rate`:
// its origination date and time in UTC, and the time reference, the frames
// from that day's midnight to the take's first.
static SF_BROADCAST_INFO bext_of_start(int64_t start_ms, int rate) {
  SF_BROADCAST_INFO b;
  memset(&b, 0, sizeof b);
  time_t seconds = (time_t)(start_ms / 1000);
  struct tm t;
  gmtime_r(&seconds, &t);
  char date[48], clock[48];
  snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  // The fields have no room for a terminating zero, nor need one.
  memcpy(b.origination_date, date, sizeof b.origination_date);
  memcpy(b.origination_time, clock, sizeof b.origination_time);
  memcpy(b.originator, "zrn-host", 8);
  uint64_t reference = (uint64_t)(start_ms % 86400000) * (uint64_t)rate / 1000;
  b.time_reference_low = (uint32_t)reference;
  b.time_reference_high = (uint32_t)(reference >> 32);
  b.version = 1;
  return b;
}

// The bext chunk the output carries, when it is a WAV or RF64 and the
// take's start is known: given, or the first part's. False for none.
static bool output_bext(const Join* j, SF_BROADCAST_INFO* b) {
  JoinFormat f = j->result->format;
  if (f != JOIN_WAV && f != JOIN_RF64) return false;
  if (j->request->start_utc_ms >= 0) {
    *b = bext_of_start(j->request->start_utc_ms, j->result->sample_rate);
    return true;
  }
  if (!j->has_bext) return false;
  *b = j->bext;
  return true;
}

// Writes, syncs, verifies and names the output; the parts agree.
static bool write_output(Join* j) {
  JoinResult* r = j->result;
  const JoinRequest& q = *j->request;
  std::string folder = fs::path(q.out).parent_path().string();
  if (folder.empty()) folder = ".";
  std::string prefix = "." + fs::path(q.out).filename().string() + ".join";
  j->temp.assign(folder.size() + prefix.size() + 64, 0);
  std::string why;
  j->out_fd = temp_file_create(folder, prefix.c_str(), j->temp.data(), j->temp.size(), &why);
  if (j->out_fd < 0)
    return fail(j, -1, wav_text("cannot write '%s': %s", q.out.c_str(), why.c_str()));
  r->temp_path = j->temp.data();

  SF_INFO info{};
  info.samplerate = r->sample_rate;
  info.channels = r->channels;
  info.format = sndfile_format(r->format, r->bits);
  size_t samples = JOIN_BLOCK_SAMPLES < r->channels
                       ? (size_t)r->channels
                       : JOIN_BLOCK_SAMPLES / r->channels * r->channels;
  std::vector<int> block(samples), back(samples);
  FrameHash written{};
  bool copied = false, closed = false;
  int close_error = 0;
  FlacStream flac{};
  if (r->format == JOIN_FLAC) {
    // FLAC at libFLAC's highest level (8), the one sox writes at, encoded
    // on every core, and read back on every core.
    if (!flac_stream_start(&flac, j->out_fd, r->channels, r->bits, r->sample_rate, q.flac_threads))
      return fail(j, -1,
                  wav_text("writing '%s' failed: %s", j->temp.data(),
                           flac_failure_words(&flac, j->temp.data()).c_str()));
    if (!copy_frames(j, nullptr, &flac, &block, &written)) {
      flac_stream_close(&flac);
      return false;
    }
    if (!flac_stream_finish(&flac))
      return fail(j, -1,
                  wav_text("writing '%s' failed at its close: %s", j->temp.data(),
                           flac_failure_words(&flac, j->temp.data()).c_str()));
    copied = closed = true;
  } else {
    SNDFILE* sf = sf_open_fd(j->out_fd, SFM_WRITE, &info, SF_FALSE);
    if (!sf)
      return fail(j, -1,
                  wav_text("cannot write '%s': %s", j->temp.data(),
                           library_text(sf_strerror(nullptr)).c_str()));
    SF_BROADCAST_INFO bext;
    if (output_bext(j, &bext)) {
      if (sf_command(sf, SFC_SET_BROADCAST_INFO, &bext, sizeof bext) != SF_TRUE) {
        sf_close(sf);
        return fail(j, -1,
                    wav_text("cannot write '%s': its bext chunk was not taken", j->temp.data()));
      }
    }
    copied = copy_frames(j, sf, nullptr, &block, &written);
    // The close writes the final header; its failure is a write's.
    errno = 0;
    closed = sf_close(sf) == 0;
    close_error = errno;
  }
  if (!copied) return false;
  if (!closed && (close_error != 0 || disk_free_bytes(j->temp.data()) == 0))
    return fail(j, -1,
                wav_text("writing '%s' failed at its close: %s", j->temp.data(),
                         write_failure_words(nullptr, close_error, j->temp.data()).c_str()));
  if (!closed) return fail(j, -1, wav_text("writing '%s' failed at its close", j->temp.data()));
  // The sync runs while the file is read back: the read-back reads what the
  // system holds of the file, which the sync leaves as it is, and both must
  // succeed before the file takes its name. A thread the system cannot give
  // means a sync first, as before.
  int sync_error = 0;  // the sync thread's until it is joined
  bool synced_here = false;
  std::thread sync;
  try {
    sync = std::thread([&] { sync_error = fsync(j->out_fd) == 0 ? 0 : errno; });
  } catch (const std::system_error&) {
    synced_here = true;
    sync_error = fsync(j->out_fd) == 0 ? 0 : errno;
  }
  bool verified =
      !(synced_here && sync_error) &&
      (r->format == JOIN_FLAC ? verify_flac(j, j->out_fd, info.format, flac, &block, &back)
                              : verify_hash(j, j->out_fd, info.format, written, &block, &back));
  if (sync.joinable()) sync.join();
  if (sync_error != 0)
    return fail(j, -1, wav_text("syncing '%s' failed: %s", j->temp.data(), strerror(sync_error)));
  if (!verified) return false;
  if (!give_new_file_mode(j->out_fd))
    return fail(
        j, -1,
        wav_text("setting the permissions of '%s' failed: %s", j->temp.data(), strerror(errno)));
  if (stopped(j) || !put_in_place(j)) return false;
  // The rename on the disk too; a folder that cannot be synced still holds it.
  int dir = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

static bool run_join(Join* j) {
  const JoinRequest& q = *j->request;
  JoinResult* r = j->result;
  if (q.parts.empty()) return refuse(j, -1, "no parts to join");
  std::string misnamed = join_name_problem(q.out, q.format);
  if (!misnamed.empty()) return refuse(j, -1, misnamed);
  JoinFormat container = q.format == JOIN_AUTO ? join_format_of_name(q.out) : q.format;
  if (!check_output(j)) return false;
  // Each part checked and let go again: the copy and the comparison hold
  // them again one by one.
  for (size_t i = 0; i < q.parts.size(); i++) {
    if (!open_part(j, i)) return false;
    std::string differs = mismatch(j, i);
    if (!differs.empty()) return refuse(j, (int)i, differs);
    r->part_frames.push_back((uint64_t)j->parts[i].info.frames);
    r->frames += (uint64_t)j->parts[i].info.frames;
    if (i == 0)
      j->has_bext =
          sf_command(j->parts[0].sf, SFC_GET_BROADCAST_INFO, &j->bext, sizeof j->bext) == SF_TRUE;
    close_part(&j->parts[i]);
  }
  r->sample_rate = j->parts[0].checked_info.samplerate;
  r->channels = j->parts[0].checked_info.channels;
  r->bits = pcm_bits(j->parts[0].checked_info.format);
  uint64_t data_bytes = r->frames * (uint64_t)r->channels * (uint64_t)(r->bits / 8);
  // A RIFF chunk of an odd size is followed by a pad byte the RIFF size counts.
  if (container == JOIN_WAV && data_bytes + (data_bytes & 1) > q.wav_limit_bytes)
    container = JOIN_RF64;
  r->format = container;
  SF_INFO probe{};
  probe.samplerate = r->sample_rate;
  probe.channels = r->channels;
  probe.format = sndfile_format(container, r->bits);
  if (!sf_format_check(&probe))
    return refuse(j, -1,
                  wav_text("%s cannot hold %d channel%s of %d-bit samples at %d Hz",
                           container_words(container), r->channels, r->channels == 1 ? "" : "s",
                           r->bits, r->sample_rate));
  // The samples alone, and a pad byte: a file that cannot hold them is
  // refused before it is begun. FLAC's size is known only once written.
  if (container != JOIN_FLAC) {
    uint64_t needed = data_bytes + (data_bytes & 1);
    uint64_t free_bytes = disk_free_bytes(q.out);
    if (free_bytes != UINT64_MAX && needed > free_bytes) {
      std::string folder = fs::path(q.out).parent_path().string();
      r->space_needed = needed;
      r->space_free = free_bytes;
      return fail(j, -1,
                  wav_text("'%s' needs at least %llu bytes, and its folder '%s' has %llu free; "
                           "nothing was written",
                           q.out.c_str(), (unsigned long long)needed,
                           folder.empty() ? "." : folder.c_str(), (unsigned long long)free_bytes));
    }
  }
  if (stopped(j)) return false;
  return write_output(j);
}

bool join_parts(const JoinRequest& request, JoinResult* result) {
  *result = JoinResult{};
  Join j{};
  j.request = &request;
  j.result = result;
  j.parts.reset(new JoinPart[request.parts.size()]());
  j.out_fd = -1;
  j.temp.assign(1, 0);
  bool ok = run_join(&j);
  release(&j);
  if (ok) {
    result->status = JOIN_OK;
    result->reason.clear();
    result->part = -1;
  }
  return ok;
}
