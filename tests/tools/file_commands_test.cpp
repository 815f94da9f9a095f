// `zrn-host inspect` and `zrn-host repair` on a table of crafted files: what
// inspect says each file is, what repair does to it, the bytes before and
// after, and what libsndfile, an independent reader, makes of the result.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "crafted_capture.h"
#include "sound_io.h"
#include "tool_run.h"

namespace {

using namespace tool_run;

void put32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*b)[at + i] = (char)(v >> (8 * i));
}
void put16(std::string* b, size_t at, uint16_t v) {
  (*b)[at] = (char)v;
  (*b)[at + 1] = (char)(v >> 8);
}
// `b` with the 16-bit field at `at` set to `v`, or with the 32-bit one.
std::string with16(std::string b, size_t at, uint16_t v) {
  put16(&b, at, v);
  return b;
}
std::string with32(std::string b, size_t at, uint32_t v) {
  put32(&b, at, v);
  return b;
}
std::string chunk(const char* id, const std::string& body) {
  std::string c(id, 4);
  c += std::string(4, '\0');
  put32(&c, 4, (uint32_t)body.size());
  return c + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// A capture with more chunks after the samples, its RIFF size counting them.
std::string with_chunks(std::string b, const std::string& more) {
  b += more;
  put32(&b, 4, (uint32_t)b.size() - 8);
  return b;
}

// A RIFF/WAVE file of these chunks, its RIFF size counting them.
std::string riff_of(const std::string& chunks) {
  return with_chunks(std::string("RIFF\0\0\0\0WAVE", 12), chunks);
}

// An ID3v2.3 tag holding `body` (its size is syncsafe, 7 bits a byte).
std::string id3v2(const std::string& body) {
  std::string t("ID3\x03\0\0", 6);
  uint32_t n = (uint32_t)body.size();
  for (int shift = 21; shift >= 0; shift -= 7) t += (char)((n >> shift) & 0x7F);
  return t + body;
}

// An ID3v1 tag: "TAG" and 125 bytes of title, artist and the rest.
std::string id3v1() {
  std::string t = "TAG" + std::string("a title") + std::string(118, '\0');
  return t;
}

// What libsndfile reads: frames and the samples as 16-bit values, or false.
bool sndfile_frames(const std::string& path, SF_INFO* info, std::vector<short>* samples) {
  Sound s;
  if (!read_sound(path, &s)) return false;
  *info = s.info;
  samples->clear();
  for (double v : s.samples) samples->push_back((short)lrint(v * 32768));
  return true;
}

struct FileCase {
  const char* name;
  std::string bytes;
  int inspect_exit;  // 0 valid, 1 not
  const char* kind;
  const char* summary;  // part of the one-line summary
  bool repairable;
  // After repair: the file a clean close would have left, or "" when repair
  // refuses and the file must stay as it was.
  std::string repaired;
  const char* refusal;  // part of repair's line when it refuses
  // Frames libsndfile reads from the file after repair; -1 when it refuses
  // the file, -2 when the case does not ask.
  long sndfile_frames;
};

class FileCommands : public ToolTest {
 protected:
  void expect_left_alone(const std::string& name, bool must_be_valid);
};

TEST_F(FileCommands, InspectNamesTheFileAndRepairMendsOnlyCapturesCutShort) {
  const std::string good = crafted_capture(2, 16, 4000, 4000);  // 1000 frames
  const std::string list = chunk("LIST", std::string("INFOISFT\x06\0\0\0tagger", 18));
  const std::string odd8 =
      crafted_capture(1, 8, 1001, 1001);  // what the filter writes: no pad byte
  std::string padded = with_chunks(odd8, std::string(1, '\0'));
  std::string list_uncounted = good + list;  // a tagger that left the RIFF size alone
  std::string riff_only_agrees = good;
  put32(&riff_only_agrees, 40, 4400);
  write_sound(at("float.src"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1,
              std::vector<double>(100, 0.5));
  std::string float_bytes = read_text(at("float.src"));
  ASSERT_FALSE(float_bytes.empty());
  std::string float_cut = float_bytes.substr(0, float_bytes.size() - 30);
  std::string junk(300, '\0');
  for (size_t i = 0; i < junk.size(); i++) junk[i] = (char)(i * 97 + 13);
  const std::string fmt_body = good.substr(20, 16);
  // 64-bit layouts: named, never walked or mended.
  std::string rf64 = "RF64" + std::string("\xFF\xFF\xFF\xFF", 4) + "WAVE" +
                     chunk("ds64", std::string(28, '\0')) + chunk("fmt ", fmt_body) +
                     chunk("data", good.substr(44));
  const unsigned char w64_riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                      0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  const unsigned char w64_wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                      0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  std::string wave64 = std::string((const char*)w64_riff, 16) + std::string(8, '\0') +
                       std::string((const char*)w64_wave, 16) + good.substr(44);

  const FileCase cases[] = {
      {"capture", good, 0, "capture", "1000 frames; its header agrees", false, "", "already agrees",
       1000},
      {"killed_capture", crafted_capture(2, 16, 0, 4003), 1, "capture",
       "data size 0, but the file holds", true, good, "", 1000},
      {"killed_whole_frames", crafted_capture(2, 16, 0, 4000), 1, "capture", "disagrees", true,
       good, "", 1000},
      {"header_counts_more", crafted_capture(2, 16, 9000, 4002), 1, "capture", "more than the 4002",
       true, good, "", 1000},
      {"riff_counts_more", crafted_capture(2, 16, 4000, 4000).substr(0, 44 + 2000), 1, "capture",
       "more than the 2000", true, crafted_capture(2, 16, 2000, 2000), "", 500},
      {"zero_length_data", crafted_capture(2, 16, 0, 0), 0, "capture", "0 frames", false, "",
       "already agrees", 0},
      {"odd_8bit_capture", odd8, 0, "capture", "1001 frames", false, "", "already agrees", 1001},
      {"trailing_list", with_chunks(good, list), 0, "wav", "a 'LIST' chunk after the samples",
       false, "", "not a 44-byte-header PCM WAV capture", 1000},
      {"trailing_id3", with_chunks(good, chunk("id3 ", "ID3\x03tag-bytes")), 0, "wav",
       "a 'id3 ' chunk after the samples", false, "", "not a 44-byte-header PCM WAV capture", 1000},
      {"odd_8bit_pad_byte", padded, 0, "wav", "a pad byte after the odd-sized samples", false, "",
       "not a 44-byte-header PCM WAV capture", 1001},
      {"list_not_counted", list_uncounted, 1, "capture", "disagrees", false, "",
       "followed by a 'LIST' chunk", 1000},
      {"riff_agrees_data_not", riff_only_agrees, 1, "capture", "data size 4400", false, "",
       "already accounts for its length", 1000},
      {"float", float_bytes, 0, "wav", "format 3, not 1", false, "",
       "not a 44-byte-header PCM WAV capture", 100},
      {"float_cut", float_cut, 1, "wav", "chunks do not add up", false, "",
       "not a 44-byte-header PCM WAV capture", -2},
      {"junk", junk, 1, "not-wav", "not a RIFF/WAVE file", false, "", "not a 44-byte-header", -1},
      {"empty", "", 1, "not-wav", "it is empty", false, "", "not a 44-byte-header", -1},
      // WAVs that other readers refuse: every chunk fits, the format does not.
      {"fmt_after_data", riff_of(chunk("data", good.substr(44)) + chunk("fmt ", fmt_body)), 1,
       "wav", "the format chunk at offset 4020 comes after the data chunk", false, "",
       "not a 44-byte-header PCM WAV capture", -2},
      {"second_fmt",
       riff_of(chunk("fmt ", fmt_body) + chunk("fmt ", fmt_body) + chunk("data", good.substr(44))),
       1, "wav", "a second format chunk at offset 36", false, "",
       "not a 44-byte-header PCM WAV capture", -2},
      {"zero_rate", with32(with32(good, 24, 0), 28, 0), 1, "wav", "sample rate 0", false, "",
       "not a 44-byte-header PCM WAV capture", -2},
      {"zero_channels", with16(with16(with32(good, 28, 0), 22, 0), 32, 0), 1, "wav", "0 channels",
       false, "", "not a 44-byte-header PCM WAV capture", -2},
      {"block_align_wrong", with16(good, 32, 3), 1, "wav", "block alignment 3, not 4", false, "",
       "not a 44-byte-header PCM WAV capture", -2},
      {"byte_rate_wrong", with32(good, 28, 12345), 1, "wav", "bytes per second 12345, not 88200",
       false, "", "not a 44-byte-header PCM WAV capture", -2},
      {"float_of_16_bits", with16(good, 20, 3), 1, "wav", "float samples of 16 bits, not 32 or 64",
       false, "", "not a 44-byte-header PCM WAV capture", -2},
      {"alaw_of_16_bits", with16(good, 20, 6), 1, "wav", "A-law samples of 16 bits, not 8", false,
       "", "not a 44-byte-header PCM WAV capture", -2},
      {"mulaw_of_16_bits", with16(good, 20, 7), 1, "wav", "mu-law samples of 16 bits, not 8", false,
       "", "not a 44-byte-header PCM WAV capture", -2},
      {"rf64", rf64, 1, "rf64", "an RF64 file", false, "", "not a 44-byte-header PCM WAV capture",
       -2},
      {"wave64", wave64, 1, "wave64", "a Wave64 file", false, "",
       "not a 44-byte-header PCM WAV capture", -2},
      // Tags and chunks after the samples, which repair must not count as audio.
      {"id3v1_after_capture", good + id3v1(), 1, "capture", "disagrees", false, "",
       "end in an ID3v1 tag at offset 4044, which is not audio", 1000},
      {"id3v1_after_uncounted", crafted_capture(2, 16, 0, 4000) + id3v1(), 1, "capture",
       "disagrees", false, "", "end in an ID3v1 tag at offset 4044", -2},
      {"id3v2_after_capture", good + id3v2(std::string(30, 'x')), 1, "capture", "disagrees", false,
       "", "followed by an ID3v2 tag at offset 4044", 1000},
      {"id3v2_after_uncounted", crafted_capture(2, 16, 0, 4000) + id3v2(std::string(30, 'x')), 1,
       "capture", "disagrees", false, "", "end in an ID3v2 tag at offset 4044", -2},
      {"id3v2_then_v1_after_uncounted",
       crafted_capture(2, 16, 0, 4001) + id3v2(std::string(31, 'x')) + id3v1(), 1, "capture",
       "disagrees", false, "", "end in an ID3v2 tag at offset 4045", -2},
      {"unknown_chunk_not_counted", good + chunk("zrnX", "hello"), 1, "capture", "disagrees", false,
       "", "end in a 'zrnX' chunk at offset 4044", 1000},
      {"list_after_uncounted", crafted_capture(2, 16, 0, 4000) + list, 1, "capture", "disagrees",
       false, "", "end in a 'LIST' chunk at offset 4044", -2},
      {"list_after_uncounted_partial_frame", crafted_capture(2, 16, 0, 4002) + list, 1, "capture",
       "disagrees", false, "", "end in a 'LIST' chunk at offset 4046", -2},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string(c.name) + ".wav";
    write_bytes(at(name), c.bytes);

    Outcome i = run({"inspect", name});
    EXPECT_EQ(i.exit_code, c.inspect_exit) << i.out << i.err;
    EXPECT_EQ(value_of(i.out, "kind"), c.kind) << i.out;
    EXPECT_NE(value_of(i.out, "summary").find(c.summary), std::string::npos) << i.out;
    bool unchecked = !strcmp(c.kind, "rf64") || !strcmp(c.kind, "wave64");
    EXPECT_EQ(value_of(i.out, "header"), c.inspect_exit == 0 ? "agrees"
                                         : unchecked         ? "unchecked"
                                                             : "disagrees");
    EXPECT_EQ(value_of(i.out, "being_recorded"), "no");
    EXPECT_EQ(value_of(i.out, "repairable"), c.repairable ? "yes" : "no");
    EXPECT_EQ(value_of(i.out, "file_bytes"), std::to_string(c.bytes.size()));
    EXPECT_TRUE(read_text(at(name)) == c.bytes) << "inspect changed the file";

    // A dry run says what the repair then does, and leaves every byte.
    Outcome dry = run({"repair", "--dry-run", name});
    EXPECT_TRUE(read_text(at(name)) == c.bytes) << "repair --dry-run changed the file";
    Outcome r = run({"repair", name});
    std::string after = read_text(at(name));
    EXPECT_EQ(dry.exit_code, r.exit_code) << dry.out << dry.err;
    EXPECT_EQ(dry.err, r.err);
    for (const char* key : {"riff_size", "data_size", "file_bytes", "cut_bytes", "frames"})
      EXPECT_EQ(value_of(dry.out, key), value_of(r.out, key)) << key;
    if (c.repairable) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(value_of(r.out, "repair"), "mended");
      EXPECT_EQ(value_of(dry.out, "repair"), "would mend");
      EXPECT_EQ(value_of(r.out, "file_bytes"),
                std::to_string(c.bytes.size()) + " -> " + std::to_string(c.repaired.size()));
      EXPECT_TRUE(after == c.repaired) << "repaired to " << after.size() << " bytes";
      EXPECT_EQ(run({"inspect", name}).exit_code, 0);
    } else if (c.inspect_exit == 0) {
      // A file whose header agrees needs nothing, which is no failure.
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(value_of(r.out, "repair"), "nothing to do") << r.out;
      EXPECT_EQ(value_of(dry.out, "repair"), "nothing to do") << dry.out;
      EXPECT_EQ(value_of(r.out, "summary"), value_of(i.out, "summary"));
      EXPECT_NE(value_of(i.out, "repair_refusal").find(c.refusal), std::string::npos) << i.out;
      EXPECT_TRUE(after == c.bytes) << "repair changed a file that needs nothing";
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      EXPECT_NE(value_of(i.out, "repair_refusal").find(c.refusal), std::string::npos) << i.out;
      EXPECT_TRUE(after == c.bytes) << "repair changed a file it refused";
    }
    if (c.sndfile_frames == -2) continue;  // libsndfile reads what it can of a cut file
    SF_INFO info;
    std::vector<short> samples;
    bool read = sndfile_frames(at(name), &info, &samples);
    EXPECT_EQ(read, c.sndfile_frames >= 0) << sf_strerror(nullptr);
    if (read) EXPECT_EQ(info.frames, c.sndfile_frames);
    if (read && c.repairable) {
      // The samples are the ones the file held, in their places.
      std::vector<short> want;
      SF_INFO clean_info;
      write_bytes(at("clean.wav"), c.repaired);
      ASSERT_TRUE(sndfile_frames(at("clean.wav"), &clean_info, &want));
      EXPECT_TRUE(samples == want);
      for (size_t k = 0; k < 8 && k < samples.size(); k++)
        EXPECT_EQ((uint16_t)samples[k],
                  (uint8_t)c.bytes[44 + 2 * k] | (uint8_t)c.bytes[45 + 2 * k] << 8);
    }
  }
}

// Each of repair's file steps failing in turn, through the tool's test-only
// fault hook: the file is left as it was or mended (only a failed sync
// leaves it mended), with one line and a non-zero status; a step the repair
// does not need changes nothing in its outcome.
TEST_F(FileCommands, RepairUnderFaultsLeavesTheFileAsItWasOrMended) {
  struct Cut {
    const char* name;
    std::string bytes, mended;
    bool cuts;  // the repair cuts a partial frame or bytes past the header's
  };
  const std::string good = crafted_capture(2, 16, 4000, 4000);
  const Cut files[] = {
      {"killed_partial_frame", crafted_capture(2, 16, 0, 4003), good, true},
      {"header_counts_more", crafted_capture(2, 16, 9000, 4002), good, true},
      {"killed_whole_frames", crafted_capture(2, 16, 0, 4000), good, false},
  };
  const char* const faults[] = {"open:1",  "read:1",        "read:2", "read:3",
                                "write:1", "write-short:1", "cut:1",  "sync:1"};
  for (const Cut& f : files) {
    for (const char* fault : faults) {
      SCOPED_TRACE(std::string(f.name) + " " + fault);
      write_bytes(at("f.wav"), f.bytes);
      RunSetup setup;
      setup.env = {std::string("ZRN_HOST_TEST_FAULT=") + fault};
      Outcome r = run({"repair", "f.wav"}, setup);
      std::string after = read_text(at("f.wav"));
      bool step_used = strcmp(fault, "cut:1") || f.cuts;
      if (!step_used || !strncmp(fault, "read:3", 6)) {
        // A step it never takes: mended as without the fault.
        if (r.exit_code == 0) {
          EXPECT_TRUE(after == f.mended);
          continue;
        }
      }
      EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find("zrn-host: cannot"), std::string::npos) << r.err;
      if (!strcmp(fault, "sync:1")) {
        EXPECT_NE(r.err.find("not confirm"), std::string::npos) << r.err;
        EXPECT_TRUE(after == f.mended);
      } else {
        EXPECT_TRUE(after == f.bytes) << "left " << after.size() << " bytes, not as it was";
      }
      // Either way a repair without the fault finishes the job.
      Outcome again = run({"repair", "f.wav"});
      EXPECT_TRUE(read_text(at("f.wav")) == f.mended) << again.err;
    }
  }
}

// A repair hammered against a live recording: every attempt while the filter
// holds the file is refused as "being recorded" (and inspect says so), none
// changes it, once it is closed there is nothing to do, and the file comes out byte for byte as the
// same seed rendered alone, the recorder's report as clean as that run's.
TEST_F(FileCommands, RepairNeverTouchesAFileBeingRecorded) {
  const Args common = {"--seconds", "6", "--source", "noise:7", "--rate", "22050"};
  Args alone = {"record", "--out", "alone.wav", "--speed", "max"};
  alone.insert(alone.end(), common.begin(), common.end());
  Outcome plain = run(alone);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;

  Args live = {"record", "--out", "live.wav", "--speed", "4"};
  live.insert(live.end(), common.begin(), common.end());
  pid_t recorder = spawn(live);
  ASSERT_GT(recorder, 0);
  // The header lands right after the open; from then on the filter holds the lock.
  ASSERT_TRUE(tool_run::wait_for_header(at("live.wav")));
  // The recorder has its standard output and error open by now; they move
  // aside, so that the runs below get fresh ones.
  fs::path report = base_ / "recorder.out", errors = base_ / "recorder.err";
  fs::rename(base_ / "stdout", report);
  fs::rename(base_ / "stderr", errors);
  int being_recorded = 0, attempts = 0;
  // Repairs and inspects one after the other until the recorder has ended.
  ASSERT_TRUE(wait_state::wait_for(
      "the recorder's end",
      [&] {
        if (has_ended(recorder)) return true;
        bool inspect = attempts++ % 4 == 3;
        Outcome r = run({inspect ? "inspect" : "repair", "live.wav"});
        bool said = r.err.find("being recorded") != std::string::npos ||
                    value_of(r.out, "being_recorded") == "yes";
        // Between the filter's close and the recorder's end the file is whole.
        bool whole =
            value_of(r.out, "repair") == "nothing to do" || value_of(r.out, "header") == "agrees";
        EXPECT_TRUE(said || whole) << r.out << r.err;
        EXPECT_EQ(r.exit_code, whole ? 0 : 1) << r.out << r.err;
        being_recorded += said;
        return false;
      },
      std::chrono::milliseconds(0)));
  EXPECT_GT(being_recorded, 0) << "no attempt in " << attempts << " found the file being recorded";
  ASSERT_EQ(finish(recorder).exit_code, 0) << read_text(errors);
  std::string out = read_text(report);
  EXPECT_EQ(value_of(out, "loss"), "none") << out;
  EXPECT_EQ(value_of(out, "header"), "agrees") << out;
  EXPECT_EQ(value_of(out, "frames_recorded"), value_of(plain.out, "frames_recorded"));
  EXPECT_TRUE(read_text(at("live.wav")) == read_text(at("alone.wav")))
      << "the live recording differs from the same seed rendered alone";
}

// A valid WAV another program made, at `name`, needs nothing: inspect finds
// it valid where `must_be_valid` (and where it does, repair and its dry run
// say "nothing to do", exit 0), and it stays byte for byte as it was.
void FileCommands::expect_left_alone(const std::string& name, bool must_be_valid) {
  SCOPED_TRACE(name);
  std::string bytes = read_text(name);
  Outcome i = run({"inspect", name});
  if (must_be_valid) EXPECT_EQ(i.exit_code, 0) << i.out;
  bool agrees = value_of(i.out, "header") == "agrees";
  Outcome dry = run({"repair", "--dry-run", name});
  EXPECT_TRUE(read_text(name) == bytes) << "repair --dry-run changed the file";
  if (!agrees) return;  // a damaged file found: only the dry run's bytes are asked
  Outcome r = run({"repair", name});
  EXPECT_TRUE(read_text(name) == bytes) << "repair changed a valid file";
  for (const Outcome& o : {dry, r}) {
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(value_of(o.out, "repair"), "nothing to do") << o.out;
  }
}

// One WAV of sox's: an encoding it writes into a WAV, at a channel count.
struct SoxRow {
  const char* encoding;
  int channels;
  std::string name;
};

std::vector<SoxRow> sox_rows() {
  const char* const encodings[] = {
      "-b 8 -e unsigned", "-b 16",          "-b 24",           "-b 32",
      "-e float -b 32",   "-e float -b 64", "-e u-law",        "-e a-law",
      "-e ima-adpcm",     "-e ms-adpcm",    "-e gsm-full-rate"};
  std::vector<SoxRow> rows;
  for (const char* encoding : encodings)
    for (int channels : {1, 2, 6})
      rows.push_back({encoding, channels,
                      std::string(encoding) + " " + std::to_string(channels) + " channels"});
  return rows;
}

class ValidWavFromSox : public FileCommands, public ::testing::WithParamInterface<SoxRow> {};

// Valid WAVs other programs made need nothing: sox's in every encoding it
// writes into a WAV, at 1, 2 and 6 channels. Each one is valid, "nothing to
// do" for repair and its dry run, exit 0, and stays byte for byte as it was.
TEST_P(ValidWavFromSox, RepairLeavesItAlone) {
  std::string name = at("sox.wav");
  std::string command = "sox -n -r 8000 -c " + std::to_string(GetParam().channels) + " " +
                        GetParam().encoding + " '" + name + "' synth 0.37 sine 440 2>/dev/null";
  ASSERT_EQ(system(command.c_str()), 0) << command << " (tools/setup.sh installs sox)";
  expect_left_alone(name, true);
}

INSTANTIATE_TEST_SUITE_P(FileCommands, ValidWavFromSox, ::testing::ValuesIn(sox_rows()),
                         tool_run::RowName());

// The same for a sox WAV with a comment, and whatever WAVs the system's
// packages hold (sound samples, a Python's test data): each one that inspect
// finds valid is "nothing to do" for repair and its dry run, exit 0, and
// every one stays byte for byte as it was.
TEST_F(FileCommands, RepairLeavesValidWavsFromOtherProgramsAlone) {
  std::string commented = at("sox_comment.wav");
  ASSERT_EQ(system(("sox -n --comment hello '" + commented + "' synth 0.1 sine 300").c_str()), 0);
  expect_left_alone(commented, true);
  std::vector<std::string> files;
  for (const char* folder : {"/usr/share", "/usr/lib"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         it != end; it.increment(ec)) {
      if (ec) break;
      std::string ext = it->path().extension().string();
      if ((ext == ".wav" || ext == ".WAV") && it->is_regular_file(ec)) {
        std::string copy = at("found_" + std::to_string(files.size()) + ".wav");
        fs::copy_file(it->path(), copy, ec);
        if (!ec) files.push_back(copy);
      }
    }
  }
  // What sox makes is valid; a found file is judged as it is.
  for (const std::string& name : files) expect_left_alone(name, false);
}

// The chunks line lists every chunk the walk found, with size and offset.
TEST_F(FileCommands, InspectListsTheChunks) {
  std::string b = with_chunks(crafted_capture(1, 16, 10, 10), chunk("LIST", "abcd"));
  write_bytes(at("c.wav"), b);
  Outcome i = run({"inspect", "c.wav"});
  EXPECT_EQ(value_of(i.out, "chunks"), "fmt  16 at 12, data 10 at 36, LIST 4 at 54") << i.out;
  EXPECT_EQ(value_of(i.out, "data_size"), "10");
  EXPECT_EQ(value_of(i.out, "riff_size"), std::to_string(b.size() - 8));
  EXPECT_EQ(i.out.find("problem:"), std::string::npos) << i.out;
}

}  // namespace
