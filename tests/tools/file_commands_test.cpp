// `zrn-host inspect` and `zrn-host repair` on a table of crafted files: what
// inspect says each file is, what repair does to it, the bytes before and
// after, and what libsndfile, an independent reader, makes of the result.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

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

class FileCommands : public ToolTest {};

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
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string(c.name) + ".wav";
    write_bytes(at(name), c.bytes);

    Outcome i = run({"inspect", name});
    EXPECT_EQ(i.exit_code, c.inspect_exit) << i.out << i.err;
    EXPECT_EQ(value_of(i.out, "kind"), c.kind) << i.out;
    EXPECT_NE(value_of(i.out, "summary").find(c.summary), std::string::npos) << i.out;
    EXPECT_EQ(value_of(i.out, "header"), c.inspect_exit == 0 ? "agrees" : "disagrees");
    EXPECT_EQ(value_of(i.out, "repairable"), c.repairable ? "yes" : "no");
    EXPECT_EQ(value_of(i.out, "file_bytes"), std::to_string(c.bytes.size()));
    EXPECT_TRUE(read_text(at(name)) == c.bytes) << "inspect changed the file";

    Outcome r = run({"repair", name});
    std::string after = read_text(at(name));
    if (c.repairable) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(after == c.repaired) << "repaired to " << after.size() << " bytes";
      EXPECT_EQ(run({"inspect", name}).exit_code, 0);
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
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
