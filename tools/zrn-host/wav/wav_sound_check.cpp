// RF64, Wave64 and FLAC files judged through libsndfile, as join writes
// them and as its parts are read: opened over the file inspect or repair
// holds, their sizes against the file's length, and the last frame their
// header counts read.
#include <ctype.h>
#include <sndfile.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tools/zrn-host/wav/library_text.h"
#include "tools/zrn-host/wav/sound_reader.h"
#include "tools/zrn-host/wav/wav_check.h"

static sf_count_t reader_length(void* context) {
  return (sf_count_t)((SoundReader*)context)->io->file_bytes;
}

static sf_count_t reader_seek(sf_count_t offset, int whence, void* context) {
  SoundReader* r = (SoundReader*)context;
  int64_t base = whence == SEEK_CUR   ? (int64_t)r->pos
                 : whence == SEEK_END ? (int64_t)r->io->file_bytes
                                      : 0;
  if (base + offset < 0) return -1;
  r->pos = (uint64_t)(base + offset);
  return (sf_count_t)r->pos;
}

// What is there of `count` bytes from the position; 0 at the end and after a
// failed read, which wav_io_read marks on the io.
static sf_count_t reader_read(void* out, sf_count_t count, void* context) {
  SoundReader* r = (SoundReader*)context;
  uint64_t length = r->io->file_bytes;
  if (count <= 0 || r->pos >= length) return 0;
  uint64_t n = length - r->pos;
  if ((uint64_t)count < n) n = (uint64_t)count;
  if (!wav_io_read(r->io, r->pos, out, (size_t)n)) return 0;
  r->pos += n;
  return (sf_count_t)n;
}

static sf_count_t reader_write(const void*, sf_count_t, void*) { return 0; }

static sf_count_t reader_tell(void* context) { return (sf_count_t)((SoundReader*)context)->pos; }

SF_VIRTUAL_IO k_sound_reader_io = {reader_length, reader_seek, reader_read, reader_write,
                                   reader_tell};

std::string sound_size_line(SNDFILE* sf) {
  std::vector<char> log(16384, 0);
  sf_command(sf, SFC_GET_LOG_INFO, log.data(), (int)log.size() - 1);
  const char* text = log.data();
  const char* hit = strstr(text, "(should be ");
  if (!hit) return "";
  const char* start = hit;
  while (start > text && start[-1] != '\n') start--;
  while (*start == ' ' || *start == '\t') start++;
  const char* end = strchr(hit, '\n');
  return std::string(start, end ? (size_t)(end - start) : strlen(start));
}

// The size sound_size_line finds wrong, in words; "" when it finds none.
static std::string size_disagreement(SNDFILE* sf) {
  std::string line = sound_size_line(sf);
  if (line.empty()) return "";
  const char* start = line.c_str();
  const char* hit = strstr(start, "(should be ");
  const char* colon = strstr(start, " : ");
  if (!colon || colon > hit) return "a size in its header is not the one the file's length gives";
  std::string label;
  for (const char* p = start; p < colon; p++) label += (char)tolower((unsigned char)*p);
  std::string field = label == "riff" || label == "riff size"   ? "RIFF size"
                      : label == "data" || label == "data size" ? "data size"
                                                                : "'" + label + "' size";
  unsigned long long says = strtoull(colon + 3, nullptr, 10);
  unsigned long long gives = strtoull(hit + strlen("(should be "), nullptr, 10);
  return wav_text("its %s counts %llu bytes, but the file's length gives %llu", field.c_str(), says,
                  gives);
}

// The frames a FLAC stream whose header gives no count decodes to.
static uint64_t decoded_frames(SNDFILE* sf, int channels) {
  std::vector<int> block((size_t)channels * 4096);
  uint64_t frames = 0;
  sf_count_t got;
  while ((got = sf_readf_int(sf, block.data(), 4096)) > 0) frames += (uint64_t)got;
  return frames;
}

// Why `sf`, opened as `info` says, disagrees with the file; "" when it agrees.
static std::string disagreement(SNDFILE* sf, SF_INFO* info) {
  std::string sizes = size_disagreement(sf);
  if (!sizes.empty()) return sizes;
  if (info->frames == SF_COUNT_MAX) {
    info->frames = (sf_count_t)decoded_frames(sf, info->channels);
    return "";
  }
  if (info->frames == 0) return "";
  std::vector<int> frame((size_t)info->channels);
  if (sf_seek(sf, info->frames - 1, SEEK_SET) != info->frames - 1 ||
      sf_readf_int(sf, frame.data(), 1) != 1)
    return wav_text(
        "its header counts %lld frames, but the file ends before the last of them (cut short "
        "or damaged)",
        (long long)info->frames);
  return "";
}

void wav_check_sound(WavIo* io, WavFile* w) {
  SoundReader reader{io, 0};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&k_sound_reader_io, SFM_READ, &info, &reader);
  std::string problem;
  if (!sf) {
    problem = "libsndfile cannot open it: " + library_text(sf_strerror(nullptr));
  } else if (info.channels <= 0 || info.samplerate <= 0) {
    problem = "libsndfile finds no usable rate or channel count in it";
  } else {
    problem = disagreement(sf, &info);
  }
  if (sf) sf_close(sf);
  if (io->read_failed) return;  // what was found is not the file's
  std::string words = wav_sound_kind_words(w->kind);
  w->unchecked = false;
  w->problems.clear();
  if (!problem.empty()) {
    w->valid = false;
    w->problems.push_back(problem);
    w->summary = words + " that is not valid: " + problem;
    return;
  }
  w->valid = true;
  w->summary = wav_text("%s, %lld frames of %d channel%s at %d Hz; its header agrees with the file",
                        words.c_str(), (long long)info.frames, info.channels,
                        info.channels == 1 ? "" : "s", info.samplerate);
}
