// `zrn-host inspect FILE`.
#include <stdio.h>

#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"
#include "tools/zrn-host/cli/exit_status.h"
#include "tools/zrn-host/cli/file_report_json.h"
#include "tools/zrn-host/cli/report_format.h"
#include "tools/zrn-host/wav/wav_check.h"

// inspect has no options of its own.
const CliSyntax k_inspect_syntax = {"inspect", nullptr, 0, take_file, nullptr};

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

// Says in one line which file it is, its own times where the system keeps
// them (modified, and born where the file system records it), then the
// header's fields, the chunks,
// each problem on a "problem:" line, whether repair would mend it (and why
// not), and the verdict. Takes the lock a recording holds, shared, while it reads, so that
// a file being recorded is said to be so, and nothing else about it. 0 when
// the header agrees with the file (a capture, or another valid WAV), 1 when
// not, when it is no RIFF/WAVE file, an RF64 or Wave64 file (not checked),
// or being recorded; 2 when the file cannot be read.
int cmd_inspect(int argc, char** argv, const char*) {
  FileArgs a;
  const char* path = read_file_command(&k_inspect_syntax, argc, argv, &a);
  if (!path) return EXIT_BAD_INPUT;
  WavFile w = wav_inspect_locked(path);
  if (!w.check.readable && !w.in_use)
    return tool_fail("cannot read '%s': %s", path, w.open_failure.c_str());
  WavRepairPlan plan = wav_repair_plan(w);
  if (report_is_json()) {
    inspect_json(path, w, plan);
    return w.valid ? 0 : EXIT_DISAGREES;
  }
  static const char* const kinds[] = {"not-wav", "capture", "wav", "rf64", "wave64"};
  printf("file: %s\n", report_text(path).c_str());
  printf("being_recorded: %s\n", w.in_use ? "yes" : "no");
  if (w.in_use) {
    printf("summary: being recorded: another program holds it open for writing\n");
    printf("repairable: no\nheader: unchecked\n");
    return EXIT_DISAGREES;
  }
  printf("file_bytes: %llu\n", (unsigned long long)w.check.file_bytes);
  FileTimes t = file_times(path);
  if (t.has_modified) printf("modified_utc: %s\n", utc_text(t.modified_ms).c_str());
  if (t.has_birth) printf("born_utc: %s\n", utc_text(t.birth_ms).c_str());
  printf("kind: %s\nsummary: %s\n", kinds[w.kind], w.summary.c_str());
  if (w.has_fields) print_header(w.fields);
  print_chunks(w.chunks);
  for (const std::string& p : w.problems) printf("problem: %s\n", p.c_str());
  printf("repairable: %s\n", plan.mend ? "yes" : "no");
  if (!plan.mend) printf("repair_refusal: %s\n", plan.refusal.c_str());
  printf("header: %s\n", w.valid                                         ? "agrees"
                         : wav_is_riff(w.kind) || w.kind == WAV_NOT_RIFF ? "disagrees"
                                                                         : "unchecked");
  return w.valid ? 0 : EXIT_DISAGREES;
}
