// zrn-host record where its features meet: every pace, every way of cutting
// the recording into parts, one driver and several, every kind of source.
// Each run in parts is checked against the same run in one file: the parts
// joined hold exactly its audio bytes. Native only: it spawns the program.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sound_io.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

using tool_run::Args;
using tool_run::Block;
using tool_run::field;
using tool_run::Outcome;
using tool_run::parse_report;
using tool_run::read_text;
using tool_run::RunSetup;
using tool_run::ToolTest;
using tool_run::whole;

const int32_t k_rate = 48000;       // the mix's; 16-bit stereo, 4 bytes a frame
const uint32_t k_pass = 480;        // the pass the plan takes at 48000 Hz for these lengths
const int32_t k_file_rate = 44100;  // the file source's, resampled to k_rate

// A pace: its --speed and the length that fits it. A paced run is short
// enough that each file fits the ring whole, so that no load can make it
// drop; at max the parts before the last hold more than the gate lets wait,
// so that a gate that counted the new part from the first part's open would
// hold the mix back for ever.
struct Pace {
  const char* speed;
  const char* seconds;
  uint64_t frames;
  const char* split;      // --split, in seconds
  uint64_t split_frames;  // its parts
  const char* limit;      // ZRN_HOST_TEST_HEADER_LIMIT, in bytes
};

const Pace k_paces[] = {
    {"10", "2", 96000, "0.5", 24000, "100000"},
    {"max", "8", 384000, "1.5", 72000, "300000"},
};

enum SplitBy { BY_SPLIT, BY_HEADER_LIMIT };
enum SourceKind { BUILT_IN, NOISE, RESAMPLED_FILE, STANDARD_INPUT };
const char* const k_source_names[] = {"built-in sine", "seeded noise", "resampled file",
                                      "standard input"};

// One row of the matrix: a pace, a count of drivers, a source.
struct MatrixRow {
  Pace pace;
  uint32_t drivers;
  SourceKind source;
  std::string name;
};

// Every pace x one and three drivers x every source.
std::vector<MatrixRow> matrix_rows() {
  std::vector<MatrixRow> rows;
  for (const Pace& pace : k_paces)
    for (uint32_t drivers : {1u, 3u})
      for (SourceKind source : {BUILT_IN, NOISE, RESAMPLED_FILE, STANDARD_INPUT})
        rows.push_back({pace, drivers, source,
                        std::string("speed ") + pace.speed + ", " + std::to_string(drivers) +
                            (drivers == 1 ? " driver, " : " drivers, ") + k_source_names[source]});
  return rows;
}

class RecordMatrix : public ToolTest, public ::testing::WithParamInterface<MatrixRow> {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // 9 s of a file at its own rate, resampled; and one at the mix's rate,
    // piped in.
    std::vector<double> at_file_rate(9 * k_file_rate * 2), at_mix_rate(9 * k_rate * 2);
    for (size_t i = 0; i < at_file_rate.size(); i++)
      at_file_rate[i] = 0.5 * sin((double)i * (i % 2 ? 0.031 : 0.017));
    for (size_t i = 0; i < at_mix_rate.size(); i++)
      at_mix_rate[i] = 0.5 * sin((double)i * (i % 2 ? 0.013 : 0.029));
    write_sound((temp_ / "source.wav").string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, k_file_rate, 2,
                at_file_rate);
    write_sound((temp_ / "piped.wav").string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, k_rate, 2,
                at_mix_rate);
    piped_ = read_text(temp_ / "piped.wav");
  }

  // The source's options and, for standard input, the bytes piped in.
  Args source_args(SourceKind kind, RunSetup* setup) const {
    switch (kind) {
      case BUILT_IN:
        return {"--source", "sine:1000"};
      case NOISE:
        return {"--source", "noise:7"};
      case RESAMPLED_FILE:
        return {"--source", (temp_ / "source.wav").string()};
      case STANDARD_INPUT:
        setup->in.kind = tool_run::Input::PIPE;
        setup->in.text = piped_;
        return {"--source", "-"};
    }
    return {};
  }

  std::string piped_;
};

// The audio bytes of a file (past its 44-byte header), after libsndfile has
// read it whole as the frames it counts.
std::string audio_of(const std::string& path, uint64_t frames) {
  Sound s;
  EXPECT_TRUE(read_sound(path, &s)) << path << ": " << sf_strerror(nullptr);
  EXPECT_EQ((uint64_t)s.info.frames, frames) << path;
  std::string bytes = read_text(path);
  return bytes.size() > 44 ? bytes.substr(44) : "";
}

// Every pace x both ways of cutting parts x one and three drivers x every
// source: each run exits 0, every part holds exactly its share, and each
// driver's parts joined are byte for byte that driver's file in the same run
// unsplit.
TEST_P(RecordMatrix, PartsJoinedEqualTheRunUnsplit) {
  const Pace& pace = GetParam().pace;
  const uint32_t drivers = GetParam().drivers;
  const std::string& row = GetParam().name;
  RunSetup plain_setup;
  Args common{
      "--speed",    pace.speed, "--seconds", pace.seconds, "--rate",    std::to_string(k_rate),
      "--channels", "2",        "--bits",    "16",         "--drivers", std::to_string(drivers)};
  Args src = source_args(GetParam().source, &plain_setup);
  common.insert(common.end(), src.begin(), src.end());
  Args plain{"record", "--out", "whole.wav"};
  plain.insert(plain.end(), common.begin(), common.end());
  Outcome whole_run = run(plain, plain_setup);
  ASSERT_EQ(whole_run.exit_code, 0) << row << ", unsplit: " << whole_run.err;
  std::vector<Block> whole_files = parse_report(whole_run.out).files;
  ASSERT_EQ(whole_files.size(), drivers) << row << whole_run.out;
  std::vector<std::string> want(drivers);
  for (const Block& f : whole_files) {
    EXPECT_EQ(whole(f, "frames_recorded"), pace.frames) << row << ": " << field(f, "file");
    want.at(whole(f, "driver") - 1) = audio_of(at(field(f, "file")), pace.frames);
  }
  for (SplitBy by : {BY_SPLIT, BY_HEADER_LIMIT}) {
    SCOPED_TRACE(row + (by == BY_SPLIT ? ", --split " : ", header limit ") +
                 (by == BY_SPLIT ? pace.split : pace.limit));
    RunSetup setup = plain_setup;
    Args args{"record", "--out", "part.wav"};
    args.insert(args.end(), common.begin(), common.end());
    uint64_t part_frames = pace.split_frames;
    if (by == BY_SPLIT) {
      args.insert(args.end(), {"--split", pace.split});
    } else {
      setup.env.push_back(std::string("ZRN_HOST_TEST_HEADER_LIMIT=") + pace.limit);
      part_frames = std::stoull(pace.limit) / 4 / k_pass * k_pass;
    }
    Outcome r = run(args, setup);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<Block> parts = parse_report(r.out).files;
    uint64_t parts_each = (pace.frames + part_frames - 1) / part_frames;
    ASSERT_GE(parts_each, 3u);
    ASSERT_EQ(parts.size(), drivers * parts_each) << r.out;
    std::vector<std::string> joined(drivers);
    std::vector<uint64_t> frames(drivers, 0);
    for (size_t i = 0; i < parts.size(); i++) {
      const Block& f = parts[i];
      const std::string name = field(f, "file");
      const uint64_t driver = whole(f, "driver");
      ASSERT_GE(driver, 1u);
      ASSERT_LE(driver, drivers);
      uint64_t share = std::min(part_frames, pace.frames - frames[driver - 1]);
      EXPECT_EQ(whole(f, "frames_mixed"), share) << name;
      EXPECT_EQ(whole(f, "frames_recorded"), share) << name;
      EXPECT_EQ(whole(f, "frames_dropped"), 0u) << name;
      EXPECT_EQ(field(f, "loss"), "none") << name;
      EXPECT_EQ(field(f, "header"), "agrees") << name;
      EXPECT_EQ(fs::file_size(at(name)), 44 + share * 4) << name;
      joined[driver - 1] += audio_of(at(name), share);
      frames[driver - 1] += whole(f, "frames_recorded");
    }
    for (uint32_t d = 0; d < drivers; d++) {
      EXPECT_EQ(frames[d], pace.frames) << "driver " << d + 1;
      EXPECT_TRUE(joined[d] == want[d]) << "driver " << d + 1 << ": the parts joined ("
                                        << joined[d].size() << " bytes) differ from the "
                                        << "file unsplit (" << want[d].size() << " bytes)";
    }
    for (const Block& f : parts) fs::remove(at(field(f, "file")));
  }
}

INSTANTIATE_TEST_SUITE_P(RecordMatrix, RecordMatrix, ::testing::ValuesIn(matrix_rows()),
                         tool_run::RowName());

}  // namespace
