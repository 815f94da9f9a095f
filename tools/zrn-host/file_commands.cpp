// `zrn-host inspect FILE` and `zrn-host repair FILE`.
#include <stdio.h>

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

// Prints the header's fields, each problem on a "problem:" line, and the
// verdict. 0 when the header agrees with the file, 1 when not, 2 when the
// file cannot be read.
int cmd_inspect(int argc, char** argv) {
  const char* path = take_file_argument(argc, argv, "inspect");
  if (!path) return EXIT_BAD_INPUT;
  WavCheck c = wav_check(path);
  if (!c.readable) return tool_fail("cannot read '%s'", path);
  printf("file: %s\nfile_bytes: %llu\n", path, (unsigned long long)c.file_bytes);
  if (c.has_header) print_header(c.header);
  for (const std::string& p : c.layout_problems) printf("problem: %s\n", p.c_str());
  for (const std::string& p : c.size_problems) printf("problem: %s\n", p.c_str());
  bool agrees = wav_agrees(c);
  printf("header: %s\n", agrees ? "agrees" : "disagrees");
  return agrees ? 0 : EXIT_DISAGREES;
}

// Mends a capture cut short: a header that counts fewer sample bytes than the
// file holds. Sets both sizes from the file's length in whole frames, cutting
// off a trailing partial frame, and prints what changed. Refuses with 1,
// changing nothing, a file whose layout is not the filter's, whose header
// already agrees, whose header counts more bytes than the file holds, or that
// holds more than a header can count. 2 when the file cannot be read or the
// change cannot be written.
int cmd_repair(int argc, char** argv) {
  const char* path = take_file_argument(argc, argv, "repair");
  if (!path) return EXIT_BAD_INPUT;
  WavCheck c = wav_check(path);
  if (!c.readable) return tool_fail("cannot read '%s'", path);
  if (!c.has_header || !c.layout_problems.empty()) {
    tool_fail("refused: '%s' is not a 44-byte-header PCM WAV (%s); nothing changed", path,
              c.layout_problems.empty() ? "no header" : c.layout_problems[0].c_str());
    return EXIT_DISAGREES;
  }
  if (wav_agrees(c)) {
    tool_fail("refused: the header of '%s' already agrees with the file; nothing changed", path);
    return EXIT_DISAGREES;
  }
  const WavHeader& h = c.header;
  uint64_t held = c.file_bytes - WAV_HEADER_BYTES;
  uint64_t whole = held - held % h.block_align;
  if (h.data_size > whole) {
    tool_fail(
        "refused: the header of '%s' counts %u sample bytes, more than the %llu whole "
        "frames' bytes the file holds; nothing changed",
        path, h.data_size, (unsigned long long)whole);
    return EXIT_DISAGREES;
  }
  if (whole > WAV_MAX_DATA_BYTES) {
    tool_fail(
        "refused: '%s' holds %llu sample bytes, more than a WAV header can count; nothing "
        "changed",
        path, (unsigned long long)held);
    return EXIT_DISAGREES;
  }
  uint32_t data_size = (uint32_t)whole;
  std::string why;
  if (!capture_set_frames(path, whole / h.block_align, &why))
    return tool_fail("cannot repair '%s': %s", path, why.c_str());
  printf("file: %s\n", path);
  printf("riff_size: %u -> %u\n", h.riff_size, data_size + 36);
  printf("data_size: %u -> %u\n", h.data_size, data_size);
  printf("cut_bytes: %llu\n", (unsigned long long)(held - whole));
  printf("frames: %llu\n", (unsigned long long)(whole / h.block_align));
  return 0;
}
