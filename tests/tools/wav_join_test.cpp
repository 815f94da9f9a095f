// Joining parts into one file, linked directly: one table of joins of parts
// that zrn-host recorded split, each checked against the same take recorded
// unsplit (and every one against the parts as libsndfile reads them), and the
// faults around the output's folder, the reads and the disk. Native only: the
// parts come from the built program, run with fork and exec, and a part is
// held the way a recording holds it with flock.
#include "tools/zrn-host/wav/wav_join.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "sound_io.h"
#include "tool_run.h"

using namespace tool_run;

namespace {

// The parts' frames one after the other.
Frames concatenated(const std::vector<std::string>& parts) {
  Frames all;
  for (const std::string& p : parts) {
    Frames one;
    EXPECT_TRUE(read_frames(p, &one)) << p;
    all.info = one.info;
    all.values.insert(all.values.end(), one.values.begin(), one.values.end());
  }
  all.info.frames = all.values.size() / (all.info.channels ? all.info.channels : 1);
  return all;
}

// Names in `folder` that a join's temporary file would have.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(folder))
    if (name.find(".join-") != std::string::npos) found.push_back((folder / name).string());
  return found;
}

// The sample bytes a 44-byte header counts (a pad byte after an odd count left out).
std::string sample_bytes(const std::string& path) {
  return read_text(path).substr(44, wav_check(path.c_str()).header.data_size);
}

mode_t current_umask() {
  mode_t m = umask(022);
  umask(m);
  return m;
}

class WavJoin : public ToolTest {
 protected:
  // Records `name` with zrn-host at full speed: `extra` adds the format and
  // the split.
  void record(const std::string& name, const Args& extra) {
    Args a = {"record", "--out", name, "--speed", "max"};
    a.insert(a.end(), extra.begin(), extra.end());
    Outcome r = run(a);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  std::vector<std::string> numbered(const std::string& stem, int count) {
    std::vector<std::string> names;
    for (const std::string& name : part_names(stem, count)) names.push_back(at(name));
    return names;
  }

  JoinRequest request(const std::vector<std::string>& parts, const std::string& out) {
    JoinRequest q;
    q.parts = parts;
    q.out = out;
    return q;
  }
};

std::vector<std::string> list() { return {}; }
template <typename... Names>
std::vector<std::string> list(const std::string& first, const Names&... rest) {
  return {first, rest...};
}

enum Setup {
  NONE,
  OUTPUT_EXISTS,  // the output holds other bytes before the join
  PART_RECORDED,  // the last part is held under a recording's lock
};

struct JoinRow {
  const char* name;
  std::vector<std::string> parts;
  std::string out;
  JoinFormat format;
  bool force;
  uint64_t limit;  // the WAV limit; 0 leaves the default
  Setup setup;
  std::string reference;  // a file the output's frames equal; "" for none but the parts
  JoinStatus status;
  JoinFormat written;    // the container, when JOIN_OK
  std::string reason;    // the whole reason, when not JOIN_OK
  int flac_threads = 0;  // the FLAC encoder's threads; 0 leaves the default
};

// Deterministic sound that compresses unevenly: a sine under a noise whose
// loudness changes, so that FLAC frames differ in size.
std::vector<double> uneven_sound(size_t samples) {
  std::vector<double> v(samples);
  uint32_t x = 12345;
  for (size_t k = 0; k < samples; k++) {
    x = x * 1664525u + 1013904223u;
    double noise = ((double)(x >> 8) / (1 << 24) - 0.5) * (double)((k >> 13) % 5) / 8;
    v[k] = 0.3 * sin((double)k * 0.01) + noise;
  }
  return v;
}

// True when the program `tool` is on the PATH.
bool have_tool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Every join in one table: each row's result against its expectation, the
// output's frames against the parts' (and the unsplit take's, value for
// value; byte for byte where the output is a plain WAV), and a refusal
// leaving no file and the existing output as it was.
TEST_F(WavJoin, JoinsEqualTheUnsplitTakeAndRefusalsLeaveNothing) {
  // 3 s of 16-bit stereo in 1 s parts, and the same take whole.
  record("p.wav", {"--seconds", "3", "--source", "noise:3", "--split", "1"});
  record("whole.wav", {"--seconds", "3", "--source", "noise:3"});
  // 1 s of 8-bit mono in many small parts, the last of an odd length, and whole.
  record("e.wav", {"--seconds", "1", "--source", "noise:5", "--bits", "8", "--channels", "1",
                   "--rate", "11025", "--split", "0.05"});
  record("e_whole.wav", {"--seconds", "1", "--source", "noise:5", "--bits", "8", "--channels", "1",
                         "--rate", "11025"});
  // One part each of another rate, channel count and sample size.
  record("r22.wav", {"--seconds", "1", "--rate", "22050"});
  record("mono.wav", {"--seconds", "1", "--channels", "1"});
  record("b8.wav", {"--seconds", "1", "--bits", "8"});
  std::vector<std::string> p = numbered("p", 3), e;
  for (const std::string& name : names_in(work_))
    if (name.rfind("e.", 0) == 0) e.push_back(at(name));
  ASSERT_GE(e.size(), 10u);
  // A capture its recorder never finished: the header still counts nothing.
  std::string cut = read_text(p[1]);
  cut.replace(4, 4, std::string("\x24\0\0\0", 4));
  cut.replace(40, 4, std::string(4, '\0'));
  write_bytes(at("unfinished.wav"), cut);
  fs::create_symlink(p[0], at("link.wav"));
  std::vector<double> ramp(2 * 1000);
  for (size_t k = 0; k < ramp.size(); k++) ramp[k] = (double)k / ramp.size() - 0.5;
  write_sound(at("i32.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_32, 8000, 2, ramp);
  fs::copy_file(at("i32.wav"), at("i32b.wav"));  // another file of the same samples
  write_sound(at("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 2, ramp);
  write_sound(at("a.rf64"), SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 8000, 2, ramp);
  write_sound(at("a.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_16, 8000, 2, ramp);
  write_sound(at("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, ramp);
  // The 64-bit forms cut short by a frame and a half: their headers count
  // frames that are not there.
  for (const char* name : {"a.rf64", "a.w64"}) {
    std::string bytes = read_text(at(name));
    write_bytes(at(std::string("cut_") + name), bytes.substr(0, bytes.size() - 6));
  }
  // FLAC encoded in chunks of 64 blocks of 4096 frames: two whole chunks
  // and a last one shorter than a block, whose frame number (128) takes two
  // bytes where the chunk's encoder wrote one; in two parts, and whole.
  {
    const size_t frames = 2 * 64 * 4096 + 1000, first = 300000;
    std::vector<double> v = uneven_sound(frames * 2);
    write_sound(at("long_whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, v);
    write_sound(at("long1.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                std::vector<double>(v.begin(), v.begin() + first * 2));
    write_sound(at("long2.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                std::vector<double>(v.begin() + first * 2, v.end()));
    // 8-bit mono: three chunks and 17 frames.
    write_sound(at("long8.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1,
                uneven_sound(3 * 64 * 4096 + 17));
    write_sound(at("few.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, uneven_sound(2 * 5));
  }
  const uint64_t p_bytes = 3 * 44100 * 4;  // the sample bytes of the three parts

  auto part_of = [&](int n, const std::string& path) {
    return "part " + std::to_string(n) + " '" + path + "'";
  };
  const std::string counts = "; a part must hold every frame its header counts";
  const std::string share = ": the parts must share rate, channels and sample size";
  const std::string exists_text =
      "output '" + at("j.wav") + "' already exists; give --force to overwrite it";
  std::vector<JoinRow> rows = {
      {"two parts", list(p[0], p[1]), at("j.wav"), JOIN_AUTO, false, 0, NONE, "", JOIN_OK, JOIN_WAV,
       ""},
      {"three parts equal the whole", p, at("j.wav"), JOIN_AUTO, false, 0, NONE, at("whole.wav"),
       JOIN_OK, JOIN_WAV, ""},
      {"many small 8-bit parts", e, at("j.wav"), JOIN_AUTO, false, 0, NONE, at("e_whole.wav"),
       JOIN_OK, JOIN_WAV, ""},
      {"a part twice is refused: its frames would be joined twice", list(p[0], p[0]), at("j.wav"),
       JOIN_AUTO, false, 0, NONE, "", JOIN_REFUSED, JOIN_AUTO,
       part_of(2, p[0]) + " is the same file as " + part_of(1, p[0])},
      {"a part and a link to it", list(p[0], at("link.wav")), at("j.wav"), JOIN_AUTO, false, 0,
       NONE, "", JOIN_REFUSED, JOIN_AUTO,
       part_of(2, at("link.wav")) + " is the same file as " + part_of(1, p[0])},
      {"exactly at the WAV limit", p, at("j.wav"), JOIN_AUTO, false, p_bytes, NONE, at("whole.wav"),
       JOIN_OK, JOIN_WAV, ""},
      {"past the WAV limit", p, at("j.wav"), JOIN_AUTO, false, p_bytes - 1, NONE, at("whole.wav"),
       JOIN_OK, JOIN_RF64, ""},
      {"8-bit past the WAV limit", e, at("j.wav"), JOIN_WAV, false, 100, NONE, at("e_whole.wav"),
       JOIN_OK, JOIN_RF64, ""},
      {"RF64 by name", p, at("j.rf64"), JOIN_AUTO, false, 0, NONE, at("whole.wav"), JOIN_OK,
       JOIN_RF64, ""},
      {"Wave64 by name", p, at("j.W64"), JOIN_AUTO, false, 0, NONE, at("whole.wav"), JOIN_OK,
       JOIN_W64, ""},
      {"FLAC by name", p, at("j.flac"), JOIN_AUTO, false, 0, NONE, at("whole.wav"), JOIN_OK,
       JOIN_FLAC, ""},
      {"8-bit FLAC", e, at("j.flac"), JOIN_AUTO, false, 0, NONE, at("e_whole.wav"), JOIN_OK,
       JOIN_FLAC, ""},
      {"FLAC in chunks, on one thread", list(at("long1.wav"), at("long2.wav")), at("j.flac"),
       JOIN_AUTO, false, 0, NONE, at("long_whole.wav"), JOIN_OK, JOIN_FLAC, "", 1},
      {"FLAC in chunks, on two threads", list(at("long1.wav"), at("long2.wav")), at("j.flac"),
       JOIN_AUTO, false, 0, NONE, at("long_whole.wav"), JOIN_OK, JOIN_FLAC, "", 2},
      {"FLAC in chunks, on every core", list(at("long1.wav"), at("long2.wav")), at("j.flac"),
       JOIN_AUTO, false, 0, NONE, at("long_whole.wav"), JOIN_OK, JOIN_FLAC, ""},
      {"8-bit mono FLAC in chunks", list(at("long8.wav")), at("j.flac"), JOIN_AUTO, false, 0, NONE,
       "", JOIN_OK, JOIN_FLAC, "", 3},
      {"8-bit mono FLAC in chunks, more than its threads hold at once", list(at("long8.wav")),
       at("j.flac"), JOIN_AUTO, false, 0, NONE, "", JOIN_OK, JOIN_FLAC, "", 1},
      {"FLAC of five frames", list(at("few.wav")), at("j.flac"), JOIN_AUTO, false, 0, NONE, "",
       JOIN_OK, JOIN_FLAC, ""},
      {"FLAC asked for", p, at("j.bin"), JOIN_FLAC, false, 0, NONE, at("whole.wav"), JOIN_OK,
       JOIN_FLAC, ""},
      {"a joined file joined on", list(at("whole.wav"), p[0]), at("j.w64"), JOIN_AUTO, false, 0,
       NONE, "", JOIN_OK, JOIN_W64, ""},
      {"existing output replaced", p, at("j.wav"), JOIN_AUTO, true, 0, OUTPUT_EXISTS,
       at("whole.wav"), JOIN_OK, JOIN_WAV, ""},
      {"existing output kept", p, at("j.wav"), JOIN_AUTO, false, 0, OUTPUT_EXISTS, "", JOIN_REFUSED,
       JOIN_AUTO, exists_text},
      {"no parts", list(), at("j.wav"), JOIN_AUTO, false, 0, NONE, "", JOIN_REFUSED, JOIN_AUTO,
       "no parts to join"},
      {"unknown extension", p, at("j.bin"), JOIN_AUTO, false, 0, NONE, "", JOIN_REFUSED, JOIN_AUTO,
       "cannot tell the format of '" + at("j.bin") +
           "' from its name: give a name ending in .wav, .rf64, .w64 or .flac, or a format"},
      {"output is a part", p, p[1], JOIN_AUTO, true, 0, NONE, "", JOIN_REFUSED, JOIN_AUTO,
       "output '" + p[1] + "' is " + part_of(2, p[1]) + " itself; refused even with --force"},
      {"output links to a part", p, at("link.wav"), JOIN_AUTO, true, 0, NONE, "", JOIN_REFUSED,
       JOIN_AUTO,
       "output '" + at("link.wav") + "' is " + part_of(1, p[0]) +
           " itself; refused even with --force"},
      {"rate differs", list(p[0], p[1], at("r22.wav")), at("j.wav"), JOIN_AUTO, false, 0, NONE, "",
       JOIN_REFUSED, JOIN_AUTO,
       part_of(3, at("r22.wav")) + " is 22050 Hz, " + part_of(1, p[0]) + " is 44100 Hz" + share},
      {"channels differ", list(p[0], at("mono.wav")), at("j.wav"), JOIN_AUTO, false, 0, NONE, "",
       JOIN_REFUSED, JOIN_AUTO,
       part_of(2, at("mono.wav")) + " is 1 channel, " + part_of(1, p[0]) + " is 2 channels" +
           share},
      {"sample size differs", list(p[0], at("b8.wav")), at("j.wav"), JOIN_AUTO, false, 0, NONE, "",
       JOIN_REFUSED, JOIN_AUTO,
       part_of(2, at("b8.wav")) + " is 8-bit, " + part_of(1, p[0]) + " is 16-bit" + share},
      {"a part disagrees with its header", list(p[0], at("unfinished.wav"), p[2]), at("j.wav"),
       JOIN_AUTO, false, 0, NONE, "", JOIN_REFUSED, JOIN_AUTO,
       part_of(2, at("unfinished.wav")) +
           " disagrees with its header: data size 0, but the file holds 176400 sample bytes; "
           "repair it first"},
      {"a part being recorded", p, at("j.wav"), JOIN_AUTO, false, 0, PART_RECORDED, "",
       JOIN_REFUSED, JOIN_AUTO,
       part_of(3, p[2]) +
           " is being recorded (another program holds it); join it once the recording has "
           "ended"},
      {"8-bit RF64 asked for", e, at("j.wav"), JOIN_RF64, false, 0, NONE, at("e_whole.wav"),
       JOIN_OK, JOIN_RF64, ""},
      {"RF64 and Wave64 parts", list(at("a.rf64"), at("a.w64"), at("a.wav")), at("j.wav"),
       JOIN_AUTO, false, 0, NONE, "", JOIN_OK, JOIN_WAV, ""},
      {"an RF64 part cut short", list(at("a.wav"), at("cut_a.rf64")), at("j.wav"), JOIN_AUTO, false,
       0, NONE, "", JOIN_REFUSED, JOIN_AUTO,
       part_of(2, at("cut_a.rf64")) +
           " disagrees with its header: libsndfile reads \"Riff size : 4096 (should be 4090)\"" +
           counts},
      {"a Wave64 part cut short", list(at("cut_a.w64")), at("j.wav"), JOIN_AUTO, false, 0, NONE, "",
       JOIN_REFUSED, JOIN_AUTO,
       part_of(1, at("cut_a.w64")) +
           " disagrees with its header: libsndfile reads \"riff : 4104 (should be 4098)\"" +
           counts},
      {"32-bit parts", list(at("i32.wav"), at("i32b.wav")), at("j.w64"), JOIN_AUTO, false, 0, NONE,
       "", JOIN_OK, JOIN_W64, ""},
      {"32-bit into FLAC", list(at("i32.wav")), at("j.flac"), JOIN_AUTO, false, 0, NONE, "",
       JOIN_REFUSED, JOIN_AUTO, "FLAC cannot hold 2 channels of 32-bit samples at 8000 Hz"},
      {"a part of float samples", list(at("float.wav")), at("j.wav"), JOIN_AUTO, false, 0, NONE, "",
       JOIN_REFUSED, JOIN_AUTO,
       part_of(1, at("float.wav")) +
           " holds samples that are not integer PCM; join copies 8-, 16-, 24- and 32-bit integer "
           "samples only"},
  };
  const std::string before = "not a sound file, and it stays";
  const mode_t mode = 0644 & ~current_umask();
  // The FLAC of the same parts, by the first row that wrote it: every row
  // after it, on any number of threads, writes the same bytes.
  std::map<std::vector<std::string>, std::string> flac_of;
  for (const JoinRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* name : {"j.wav", "j.rf64", "j.W64", "j.w64", "j.flac", "j.bin"})
      fs::remove(at(name));
    if (row.setup == OUTPUT_EXISTS) write_bytes(row.out, before);
    int held = -1;
    if (row.setup == PART_RECORDED) {
      held = open(row.parts.back().c_str(), O_RDWR);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    std::string part_bytes;
    if (!row.parts.empty()) part_bytes = read_text(row.parts.back());
    JoinRequest q = request(row.parts, row.out);
    q.format = row.format;
    q.force = row.force;
    if (row.limit) q.wav_limit_bytes = row.limit;
    q.flac_threads = row.flac_threads;
    JoinResult r;
    bool ok = join_parts(q, &r);
    if (held >= 0) close(held);

    EXPECT_EQ(ok, row.status == JOIN_OK);
    EXPECT_EQ(r.status, row.status) << r.reason;
    EXPECT_EQ(r.reason, row.reason);
    EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
    if (r.status == JOIN_OK) EXPECT_FALSE(fs::exists(r.temp_path)) << r.temp_path;
    // No part is ever changed.
    if (!row.parts.empty()) EXPECT_TRUE(read_text(row.parts.back()) == part_bytes);
    if (row.status != JOIN_OK) {
      if (row.setup == OUTPUT_EXISTS)
        EXPECT_EQ(read_text(row.out), before);
      else if (row.name != std::string("output is a part") &&
               row.name != std::string("output links to a part"))
        EXPECT_FALSE(fs::exists(row.out));
      continue;
    }
    EXPECT_EQ(r.format, row.written);
    Frames parts = concatenated(row.parts), out;
    ASSERT_TRUE(read_frames(row.out, &out)) << sf_strerror(nullptr);
    EXPECT_EQ(r.frames, (uint64_t)parts.info.frames);
    EXPECT_EQ((uint64_t)out.info.frames, r.frames);
    ASSERT_EQ(r.part_frames.size(), row.parts.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < row.parts.size(); i++) {
      Frames one;
      ASSERT_TRUE(read_frames(row.parts[i], &one));
      EXPECT_EQ(r.part_frames[i], (uint64_t)one.info.frames) << i;
      sum += r.part_frames[i];
    }
    EXPECT_EQ(sum, r.frames);
    EXPECT_EQ(out.info.channels, parts.info.channels);
    EXPECT_EQ(out.info.samplerate, parts.info.samplerate);
    EXPECT_EQ(r.channels, parts.info.channels);
    EXPECT_EQ(r.sample_rate, parts.info.samplerate);
    int major = out.info.format & SF_FORMAT_TYPEMASK;
    EXPECT_EQ(major, row.written == JOIN_WAV    ? SF_FORMAT_WAV
                     : row.written == JOIN_RF64 ? SF_FORMAT_RF64
                     : row.written == JOIN_W64  ? SF_FORMAT_W64
                                                : SF_FORMAT_FLAC);
    EXPECT_TRUE(out.values == parts.values) << "the output's frames are not the parts'";
    // inspect and repair accept what join writes, in every format.
    WavFile written = wav_inspect_locked(row.out.c_str());
    EXPECT_TRUE(written.valid) << written.summary;
    if (row.written != JOIN_WAV)
      EXPECT_EQ(written.kind, row.written == JOIN_RF64  ? WAV_RF64
                              : row.written == JOIN_W64 ? WAV_WAVE64
                                                        : WAV_FLAC)
          << written.summary;
    EXPECT_TRUE(wav_repair_plan(written).nothing_to_do) << wav_repair_plan(written).refusal;
    // Other decoders take FLAC as libsndfile does: flac checks every frame's
    // CRCs and the MD5 of the samples, sox decodes the same samples.
    if (row.written == JOIN_FLAC) {
      std::string bytes = read_text(row.out);
      auto first = flac_of.emplace(row.parts, bytes).first;
      EXPECT_TRUE(first->second == bytes) << "the FLAC's bytes depend on its threads";
      if (have_tool("flac"))
        EXPECT_EQ(std::system(("flac -t -s -w '" + row.out + "' 2>&1").c_str()), 0);
      if (have_tool("sox")) {
        std::string raw = at("j_sox.raw");
        ASSERT_EQ(
            std::system(("sox '" + row.out + "' -t raw -e signed -b 32 '" + raw + "'").c_str()), 0);
        std::string bytes = read_text(raw);
        std::vector<int> decoded(bytes.size() / sizeof(int));
        memcpy(decoded.data(), bytes.data(), decoded.size() * sizeof(int));
        EXPECT_TRUE(decoded == parts.values) << "sox does not decode the parts' frames";
        fs::remove(raw);
      }
    }
    if (!row.reference.empty()) {
      Frames whole;
      ASSERT_TRUE(read_frames(row.reference, &whole));
      EXPECT_TRUE(out.values == whole.values) << "the output's frames are not the unsplit take's";
      if (row.written == JOIN_WAV) {
        // A plain WAV in the filter's own layout, its bytes the take's.
        WavFile w = wav_inspect(row.out.c_str());
        EXPECT_TRUE(w.valid) << w.summary;
        // A capture to inspect, the pad byte after odd data included.
        EXPECT_EQ(w.kind, WAV_CAPTURE) << w.summary;
        EXPECT_TRUE(sample_bytes(row.out) == sample_bytes(row.reference));
      }
    }
    struct stat st;
    ASSERT_EQ(stat(row.out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
}

// A capture while zrn-host records it: every join is refused as being
// recorded, or comes after the filter's close and holds the whole take, the
// same seed rendered alone; the recording itself is never disturbed.
TEST_F(WavJoin, ALiveCaptureIsRefusedUntilItIsComplete) {
  const Args common = {"--seconds", "6", "--source", "noise:9", "--rate", "22050"};
  record("alone.wav", common);
  Args live = {"record", "--out", "live.wav", "--speed", "4"};
  live.insert(live.end(), common.begin(), common.end());
  pid_t recorder = spawn(live);
  ASSERT_GT(recorder, 0);
  // The header lands right after the open; from then on the filter holds the lock.
  ASSERT_TRUE(tool_run::wait_for_header(at("live.wav")));
  const std::string refused = "part 1 '" + at("live.wav") +
                              "' is being recorded (another program holds it); join it once the "
                              "recording has ended";
  int being_recorded = 0, attempts = 0;
  // A join every 20 ms until the recorder has ended.
  ASSERT_TRUE(wait_state::wait_for(
      "the recorder's end",
      [&] {
        if (has_ended(recorder)) return true;
        attempts++;
        JoinRequest q = request({at("live.wav")}, at("j.wav"));
        q.force = true;
        JoinResult r;
        if (join_parts(q, &r)) {
          EXPECT_TRUE(read_text(at("j.wav")) == read_text(at("alone.wav")))
              << "a join of the live capture is not the whole take";
        } else {
          EXPECT_EQ(r.reason, refused);
          EXPECT_FALSE(fs::exists(at("j.wav")));
          being_recorded++;
        }
        EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
        return false;
      },
      std::chrono::milliseconds(20)));
  EXPECT_GT(being_recorded, 0) << "no attempt in " << attempts << " found the file being recorded";
  ASSERT_EQ(finish(recorder).exit_code, 0) << read_text(base_ / "stderr");
  EXPECT_TRUE(read_text(at("live.wav")) == read_text(at("alone.wav")))
      << "the live recording differs from the same seed rendered alone";
}

// Small parts written with libsndfile for the fault cases.
class WavJoinFaults : public WavJoin {
 protected:
  void SetUp() override {
    WavJoin::SetUp();
    for (int i = 0; i < 3; i++) {
      std::vector<double> s(2 * 3000);
      for (size_t k = 0; k < s.size(); k++) s[k] = (double)((k * 7919 + i * 31) % 2001) / 1000 - 1;
      write_sound(at("f" + std::to_string(i) + ".wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2,
                  s);
      parts_.push_back(at("f" + std::to_string(i) + ".wav"));
    }
  }

  // A join that did not complete: the status, nothing under `out`'s name or
  // a temporary one in its folder.
  void expect_nothing_left(const JoinResult& r, JoinStatus status, const std::string& out) {
    EXPECT_EQ(r.status, status) << r.reason;
    EXPECT_FALSE(fs::exists(out)) << out;
    EXPECT_EQ(leftovers(fs::path(out).parent_path()), std::vector<std::string>{});
    if (!r.temp_path.empty()) EXPECT_FALSE(fs::exists(r.temp_path)) << r.temp_path;
  }

  std::vector<std::string> parts_;
};

// A folder in the output's place, and a folder that cannot be written (a
// read-only one where the suite may mount it: a root user writes any other).
TEST_F(WavJoinFaults, FolderInTheWayOrNotWritableLeavesNothing) {
  fs::create_directory(at("j.wav"));
  JoinRequest q = request(parts_, at("j.wav"));
  q.force = true;
  JoinResult r;
  EXPECT_FALSE(join_parts(q, &r));
  EXPECT_EQ(r.status, JOIN_REFUSED);
  EXPECT_EQ(r.reason, "output '" + at("j.wav") + "' is a folder; refused even with --force");
  EXPECT_TRUE(fs::is_empty(at("j.wav")));
  EXPECT_EQ(leftovers(work_), std::vector<std::string>{});

  fs::path ro = work_ / "ro";
  fs::create_directory(ro);
  bool mounted = false;
  if (geteuid() == 0)
    mounted = mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  else
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  if (geteuid() == 0 && !mounted) GTEST_SKIP() << "cannot mount a read-only tmpfs here";
  std::string out = (ro / "j.wav").string();
  JoinResult denied;
  EXPECT_FALSE(join_parts(request(parts_, out), &denied));
  std::string why = mounted ? "Read-only file system" : "Permission denied";
  EXPECT_EQ(denied.reason, "cannot write '" + out + "': cannot make a temporary file in " +
                               ro.string() + ": " + why);
  expect_nothing_left(denied, JOIN_FAILED, out);
  EXPECT_TRUE(fs::is_empty(ro));
  if (mounted) umount(ro.c_str());
  fs::permissions(ro, fs::perms::owner_all);
}

// Every read of the parts failing in turn, from the header checks to the
// read-back: each join fails and leaves nothing, until the reads run out
// and it succeeds.
TEST_F(WavJoinFaults, EachFailedReadLeavesNothing) {
  std::string out = at("j.flac");
  Frames want = concatenated(parts_);
  int failures = 0;
  bool joined = false;
  for (int n = 1; n < 2000 && !joined; n++) {
    SCOPED_TRACE("read " + std::to_string(n));
    ASSERT_TRUE(os_fault_set(("read:" + std::to_string(n)).c_str()));
    JoinResult r;
    joined = join_parts(request(parts_, out), &r);
    os_fault_set("");
    if (joined) break;
    failures++;
    EXPECT_NE(r.reason.find("a read failed"), std::string::npos) << r.reason;
    expect_nothing_left(r, JOIN_FAILED, out);
  }
  ASSERT_TRUE(joined) << "the reads never ran out";
  EXPECT_GT(failures, 6);  // the header checks, the copy and the read-back of three parts
  Frames got;
  ASSERT_TRUE(read_frames(out, &got));
  EXPECT_TRUE(got.values == want.values);
}

// A stop asked for while the frames are copied, and while they are read
// back: the join ends stopped, with nothing left.
TEST_F(WavJoinFaults, StopWhileCopyingOrVerifyingLeavesNothing) {
  // 3 parts of 64000 frames, so that the copy takes several blocks.
  std::vector<std::string> big;
  for (int i = 0; i < 3; i++) {
    std::vector<double> s(2 * 64000, 0.25 * (i + 1));
    write_sound(at("big" + std::to_string(i) + ".wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2,
                s);
    big.push_back(at("big" + std::to_string(i) + ".wav"));
  }
  for (bool in_copy : {true, false}) {
    SCOPED_TRACE(in_copy ? "copying" : "reading back");
    struct Stopper {
      volatile sig_atomic_t stop;
      bool in_copy;
      uint64_t calls;
    } s{0, in_copy, 0};
    JoinRequest q = request(big, at("j.wav"));
    q.stop = &s.stop;
    q.progress_context = &s;
    q.progress = [](void* c, uint64_t done, uint64_t total) {
      Stopper* s = (Stopper*)c;
      s->calls++;
      if (s->in_copy ? done > 0 : done > total / 2) s->stop = 1;
    };
    JoinResult r;
    EXPECT_FALSE(join_parts(q, &r));
    EXPECT_EQ(r.reason, "stopped before the join was complete");
    expect_nothing_left(r, JOIN_STOPPED, at("j.wav"));
    EXPECT_GT(s.calls, 0u);
  }
}

// A byte of the written file changed after the copy and before the
// read-back, in each format: the hash of the frames read back differs from
// the one kept while writing, the frame is named, and nothing is left.
TEST_F(WavJoinFaults, AFrameChangedBeforeTheReadBackIsFoundAndLeavesNothing) {
  uint64_t frames = concatenated(parts_).values.size() / 2;
  for (const char* name : {"j.wav", "j.w64"}) {
    SCOPED_TRACE(name);
    struct Spoiler {
      const JoinResult* result;
      uint64_t frames;
      bool spoilt;
    } s{nullptr, frames, false};
    JoinRequest q = request(parts_, at(name));
    q.progress_context = &s;
    // At the copy's last block, the sample bytes of the file's last 10th
    // frame: each a 16-bit stereo frame, the samples running to the end.
    q.progress = [](void* c, uint64_t done, uint64_t) {
      Spoiler* s = (Spoiler*)c;
      if (done != s->frames || s->spoilt) return;
      int fd = open(s->result->temp_path.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      off_t end = lseek(fd, 0, SEEK_END);
      uint8_t flip = 0x5A;
      ASSERT_EQ(pwrite(fd, &flip, 1, end - 10 * 4), 1);
      close(fd);
      s->spoilt = true;
    };
    JoinResult r;
    s.result = &r;
    EXPECT_FALSE(join_parts(q, &r));
    EXPECT_TRUE(s.spoilt);
    EXPECT_EQ(r.reason, "'" + r.temp_path + "' does not read back as written: frame " +
                            std::to_string(frames - 10) + " differs");
    expect_nothing_left(r, JOIN_FAILED, at(name));
  }
  // FLAC is written in chunks up to its close: a byte in the middle of the
  // file changed as the read-back begins (the second time the copy's end is
  // reported) fails a frame's check, and nothing is left.
  struct FlacSpoiler {
    const JoinResult* result;
    uint64_t frames;
    int seen;
  } f{nullptr, frames, 0};
  JoinRequest q = request(parts_, at("j.flac"));
  q.progress_context = &f;
  q.progress = [](void* c, uint64_t done, uint64_t) {
    FlacSpoiler* f = (FlacSpoiler*)c;
    if (done != f->frames || ++f->seen != 2) return;
    int fd = open(f->result->temp_path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    off_t end = lseek(fd, 0, SEEK_END);
    uint8_t byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, end / 2), 1);
    byte ^= 0x5A;
    ASSERT_EQ(pwrite(fd, &byte, 1, end / 2), 1);
    close(fd);
  };
  JoinResult r;
  f.result = &r;
  EXPECT_FALSE(join_parts(q, &r));
  EXPECT_EQ(f.seen, 2);
  EXPECT_EQ(r.reason.rfind("'" + r.temp_path + "' ", 0), 0u) << r.reason;
  EXPECT_NE(r.reason.find("read"), std::string::npos) << r.reason;
  expect_nothing_left(r, JOIN_FAILED, at("j.flac"));
}

// Another program acting on a part while the join has let go of it
// between its check, its copy and its comparison: a part replaced by
// another file, or grown, is refused when it is held again, whichever step
// meets it, and nothing is left; the parts stay as the other program left
// them.
TEST_F(WavJoinFaults, APartChangedDuringTheJoinIsRefused) {
  struct ChangeCase {
    const char* name;
    bool in_copy;  // acts while the copy runs; else while the read-back runs
    bool replace;  // puts another file at the last part's name; else adds to it
  };
  const ChangeCase rows[] = {
      {"replaced during the copy", true, true},
      {"grown during the copy", true, false},
      {"replaced before its comparison", false, true},
      {"grown before its comparison", false, false},
  };
  std::vector<double> other(2 * 3000, 0.5);
  write_sound(at("other.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, other);
  const std::string other_bytes = read_text(at("other.wav"));
  for (const ChangeCase& row : rows) {
    SCOPED_TRACE(row.name);
    std::string last = parts_.back(), last_bytes = read_text(last);
    struct Actor {
      const ChangeCase* row;
      std::string last;
      std::string other;
      bool done;
    } actor{&row, last, at("other.wav"), false};
    fs::copy_file(at("other.wav"), at("spare.wav"), fs::copy_options::overwrite_existing);
    JoinRequest q = request(parts_, at("j.wav"));
    q.progress_context = &actor;
    q.progress = [](void* c, uint64_t done, uint64_t total) {
      Actor* a = (Actor*)c;
      if (a->done || (a->row->in_copy ? done == 0 : done <= total / 2)) return;
      a->done = true;
      std::string spare = fs::path(a->last).parent_path() / "spare.wav";
      if (a->row->replace) {
        fs::rename(spare, a->last);
      } else {
        FILE* f = fopen(a->last.c_str(), "ab");
        fputs("more", f);
        fclose(f);
      }
    };
    JoinResult r;
    EXPECT_FALSE(join_parts(q, &r));
    EXPECT_TRUE(actor.done);
    EXPECT_EQ(r.reason, "part 3 '" + last +
                            "' changed since it was checked (another file, length or format at "
                            "its name); nothing was joined");
    expect_nothing_left(r, JOIN_REFUSED, at("j.wav"));
    EXPECT_TRUE(read_text(last) == (row.replace ? other_bytes : last_bytes + "more"));
    write_bytes(last, last_bytes);
  }
}

// A small tmpfs (where the suite may mount one): a join whose samples alone
// need more than it has free is refused before it writes, with the figures;
// one whose samples fit but not its header fills the disk during the copy,
// where the write fails. Either way nothing is left.
TEST_F(WavJoinFaults, FullDiskLeavesNothing) {
  fs::path disk = work_ / "disk";
  fs::create_directory(disk);
  if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  uint64_t free_bytes = disk_free_bytes((disk / "j.wav").string());
  ASSERT_GT(free_bytes, 44u);
  ASSERT_LT(free_bytes, 288000u);
  // Eight copies of each part, each a file of its own (one file twice is refused).
  std::vector<std::string> many;
  for (int i = 0; i < 8; i++)
    for (const std::string& part : parts_) {
      std::string copy = part + "." + std::to_string(i) + ".wav";
      fs::copy_file(part, copy, fs::copy_options::overwrite_existing);
      many.push_back(copy);
    }
  // One part of as many whole frames as the disk has room for, less a frame:
  // its 44-byte header is what does not fit.
  std::vector<double> fill((free_bytes / 4 - 1) * 2, 0.125);
  write_sound(at("fill.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, fill);
  std::string out = (disk / "j.wav").string();

  JoinResult r;
  EXPECT_FALSE(join_parts(request(many, out), &r));
  EXPECT_EQ(r.reason, "'" + out + "' needs at least 288000 bytes, and its folder '" +
                          disk.string() + "' has " + std::to_string(free_bytes) +
                          " free; nothing was written");
  EXPECT_EQ(r.space_needed, 288000u);
  EXPECT_EQ(r.space_free, free_bytes);
  EXPECT_EQ(r.temp_path, "") << "a file was begun";
  expect_nothing_left(r, JOIN_FAILED, out);

  JoinResult full;
  EXPECT_FALSE(join_parts(request({at("fill.wav")}, out), &full));
  EXPECT_EQ(full.reason.rfind("writing '", 0), 0u) << full.reason;
  EXPECT_NE(full.reason.find(": no space left on the disk"), std::string::npos) << full.reason;
  EXPECT_EQ(full.space_needed, 0u);
  expect_nothing_left(full, JOIN_FAILED, out);

  // FLAC's size is not known before it is written: noise, which does not
  // compress, fills the disk during the copy, and the reason is the disk's,
  // not the encoder's.
  std::vector<double> noise(free_bytes / 2 + 8000);
  uint32_t seed = 1;
  for (double& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = (double)(int32_t)seed / 2147483648.0 * 0.9;
  }
  write_sound(at("noise.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, noise);
  std::string flac = (disk / "j.flac").string();
  JoinResult flac_full;
  EXPECT_FALSE(join_parts(request({at("noise.wav")}, flac), &flac_full));
  EXPECT_EQ(flac_full.reason.rfind("writing '", 0), 0u) << flac_full.reason;
  EXPECT_NE(flac_full.reason.find(": no space left on the disk"), std::string::npos)
      << flac_full.reason;
  expect_nothing_left(flac_full, JOIN_FAILED, flac);
  EXPECT_TRUE(fs::is_empty(disk));
  umount(disk.c_str());
}

}  // namespace
