// `zrn-host inspect FILE` and `zrn-host repair FILE`.
#include <stdio.h>

#include "tools/zrn-host/file_command_json.h"
#include "tools/zrn-host/report_format.h"
#include "tools/zrn-host/wav_check.h"
#include "tools/zrn-host/zrn_host.h"

static const char* take_file_argument(int argc, char** argv, const char* command) {
  if (argc != 1) {
    tool_fail("%s takes one FILE", command);
    return nullptr;
  }
  return argv[0];
}

static void print_tag(const char* key, const char tag[4]) {
  printf("%s: ", key);
  for (int i = 0; i < 4; i++) putchar(tag[i] >= 0x20 && tag[i] < 0x7F ? tag[i] : '?');
  putchar('\n');
}

static void print_header(const WavHeader& h) {
  print_tag("riff", h.riff);
  printf("riff_size: %u\n", h.riff_size);
  print_tag("wave", h.wave);
  print_tag("fmt", h.fmt);
  printf("fmt_size: %u\nformat: %u\nchannels: %u\nsample_rate: %u\nbyte_rate: %u\n", h.fmt_size,
         h.format, h.channels, h.sample_rate, h.byte_rate);
  printf("block_align: %u\nbits: %u\n", h.block_align, h.bits);
  print_tag("data", h.data);
  printf("data_size: %u\n", h.data_size);
}

static void print_chunks(const std::vector<RiffChunk>& chunks) {
  if (chunks.empty()) return;
  printf("chunks:");
  for (size_t i = 0; i < chunks.size(); i++) {
    const RiffChunk& c = chunks[i];
    printf("%s ", i ? "," : "");
    for (int k = 0; k < 4; k++) putchar(c.id[k] >= 0x20 && c.id[k] < 0x7F ? c.id[k] : '?');
    printf(" %u at %llu", c.size, (unsigned long long)c.offset);
  }
  putchar('\n');
}

// Why repair leaves the file as it is, or "" when it mends it: only a capture
// in the filter's layout whose RIFF size disagrees with its length, with no
// other program's chunk after the samples its header counts.
static std::string repair_refusal(const char* path, const WavFile& w) {
  std::string name = std::string("'") + path + "'";
  if (w.kind != WAV_CAPTURE)
    return name + " is not a 44-byte-header PCM WAV capture (" + w.summary + ")";
  if (w.valid) return "the header of " + name + " already agrees with the file";
  if (w.riff_size_is_length)
    return "the RIFF size of " + name + " already accounts for its length, though " + w.problems[0];
  if (!w.chunk_after_samples.empty())
    return "the samples the header of " + name + " counts are followed by a '" +
           w.chunk_after_samples + "' chunk, so it is more than a capture cut short";
  uint64_t held = w.check.file_bytes - WAV_HEADER_BYTES;
  if (held - held % w.fields.block_align > WAV_MAX_DATA_BYTES)
    return name + " holds " + std::to_string(held) +
           " sample bytes, more than a WAV header can count";
  return "";
}

// Says in one line which file it is, then the header's fields, the chunks,
// each problem on a "problem:" line, whether repair would mend it, and the
// verdict. 0 when the header agrees with the file (a capture, or another
// valid WAV), 1 when not or when it is no RIFF/WAVE file, 2 when the file
// cannot be read.
int cmd_inspect(int argc, char** argv) {
  const char* path = take_file_argument(argc, argv, "inspect");
  if (!path) return EXIT_BAD_INPUT;
  WavFile w = wav_inspect(path);
  if (!w.check.readable) return tool_fail("cannot read '%s'", path);
  if (report_is_json()) {
    inspect_json(path, w, repair_refusal(path, w).empty());
    return w.valid ? 0 : EXIT_DISAGREES;
  }
  static const char* const kinds[] = {"not-wav", "capture", "wav"};
  printf("file: %s\nfile_bytes: %llu\n", report_text(path).c_str(),
         (unsigned long long)w.check.file_bytes);
  printf("kind: %s\nsummary: %s\n", kinds[w.kind], w.summary.c_str());
  if (w.has_fields) print_header(w.fields);
  print_chunks(w.chunks);
  for (const std::string& p : w.problems) printf("problem: %s\n", p.c_str());
  printf("repairable: %s\n", repair_refusal(path, w).empty() ? "yes" : "no");
  printf("header: %s\n", w.valid ? "agrees" : "disagrees");
  return w.valid ? 0 : EXIT_DISAGREES;
}

// Mends a capture whose RIFF size disagrees with its length, as a crash, a
// kill or a copy cut short leaves it: sets both sizes from the whole frames
// present (fewer or more than the header counted), cuts off a trailing
// partial frame, and prints what changed. Refuses with 1, changing nothing,
// every other file: one whose header agrees, another program's WAV (extra
// chunks, a pad byte, another format), and what is no WAV. 2 when the file
// cannot be read or the change cannot be written.
int cmd_repair(int argc, char** argv) {
  const char* path = take_file_argument(argc, argv, "repair");
  if (!path) return EXIT_BAD_INPUT;
  WavFile w = wav_inspect(path);
  if (!w.check.readable) return tool_fail("cannot read '%s'", path);
  std::string refusal = repair_refusal(path, w);
  if (!refusal.empty()) {
    tool_fail("refused: %s; nothing changed", refusal.c_str());
    return EXIT_DISAGREES;
  }
  const WavHeader& h = w.fields;
  uint64_t held = w.check.file_bytes - WAV_HEADER_BYTES;
  uint64_t whole = held - held % h.block_align;
  uint32_t data_size = (uint32_t)whole;
  std::string why;
  if (!capture_set_frames(path, whole / h.block_align, &why))
    return tool_fail("cannot repair '%s': %s", path, why.c_str());
  if (report_is_json()) {
    repair_json(path, h, data_size, held - whole, whole / h.block_align);
    return 0;
  }
  printf("file: %s\n", report_text(path).c_str());
  printf("riff_size: %u -> %u\n", h.riff_size, data_size + 36);
  printf("data_size: %u -> %u\n", h.data_size, data_size);
  printf("cut_bytes: %llu\n", (unsigned long long)(held - whole));
  printf("frames: %llu\n", (unsigned long long)(whole / h.block_align));
  return 0;
}
