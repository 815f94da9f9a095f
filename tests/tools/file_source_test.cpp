// zrn-host recording from sound files through the real module: files at
// another rate or channel count resampled and remixed to the mix's, standard
// input read to its end or as it comes, and files that hold less than their
// header counts. Sources are written and recordings read with libsndfile.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <deque>
#include <string>
#include <vector>

#include "json_lines.h"
#include "sound_io.h"
#include "support/wait_for_state.h"
#include "tool_run.h"

namespace {

using namespace tool_run;

// A sine per channel at `hz[c]`, amplitude 0.5, on the 16-bit grid.
std::vector<double> sines(int rate, int channels, uint64_t frames, const double* hz) {
  std::vector<double> v(frames * channels);
  for (uint64_t i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++)
      v[i * channels + c] = round(16384 * sin(2 * M_PI * hz[c] * (double)i / rate)) / 32768;
  return v;
}

// The frequency of one channel over frames [from, to), from the times its
// rising zero crossings are found at, interpolated between samples.
double frequency(const Sound& s, int channel, uint64_t from, uint64_t to) {
  int ch = s.info.channels;
  double first = -1, last = -1;
  int rises = 0;
  for (uint64_t i = from + 1; i < to; i++) {
    double a = s.samples[(i - 1) * ch + channel], b = s.samples[i * ch + channel];
    if (a < 0 && b >= 0) {
      double t = (double)(i - 1) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      rises++;
    }
  }
  return rises > 1 ? (rises - 1) * s.info.samplerate / (last - first) : 0;
}

double rms(const Sound& s, int channel, uint64_t from, uint64_t to) {
  double sum = 0;
  for (uint64_t i = from; i < to; i++) sum += pow(s.samples[i * s.info.channels + channel], 2);
  return sqrt(sum / (double)(to - from));
}

// The frame count of the start line, "(N frames)".
uint64_t start_frames(const std::string& err) {
  size_t at = err.find(" frames)");
  size_t open = err.rfind('(', at);
  return at == std::string::npos ? 0 : std::stoull(err.substr(open + 1, at - open - 1));
}

uint64_t rounded_frames(uint64_t frames, int from, int to) {
  return (frames * to + from / 2) / from;
}

class FileSource : public ToolTest {};

struct Conversion {
  const char* name;
  int rate, channels;          // the file's
  int out_rate, out_channels;  // asked for
  double hz[2];                // the sine in each of the file's channels
};

const Conversion k_conversions[] = {
    {"mono_8k_to_stereo_48k", 8000, 1, 48000, 2, {1000, 0}},
    {"stereo_44k1_to_48k", 44100, 2, 48000, 2, {440, 1500}},
    {"stereo_48k_to_mono_22k05", 48000, 2, 22050, 1, {700, 700}},
    {"mono_22k05_to_11k025", 22050, 1, 11025, 1, {3000, 0}},
};

class Conversions : public FileSource, public ::testing::WithParamInterface<Conversion> {};

// The recording is at the asked rate and channels; the source gives exactly
// its frames at that rate (the start line's count, silence after it), and
// each channel's sine keeps its frequency and level.
TEST_P(Conversions, KeepFrequencyLevelAndLength) {
  const Conversion& c = GetParam();
  const uint64_t frames = (uint64_t)c.rate / 2 + 17;  // not a whole number of passes
  write_sound(at("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, c.channels,
              sines(c.rate, c.channels, frames, c.hz));
  Outcome r = run({"record", "--source", "src.wav", "--out", "out.wav", "--speed", "100", "--rate",
                   std::to_string(c.out_rate), "--channels", std::to_string(c.out_channels)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  uint64_t exact = rounded_frames(frames, c.rate, c.out_rate);
  EXPECT_EQ(start_frames(r.err), exact) << r.err;
  Sound s;
  ASSERT_TRUE(read_sound(at("out.wav"), &s));
  EXPECT_EQ(s.info.samplerate, c.out_rate);
  EXPECT_EQ(s.info.channels, c.out_channels);
  ASSERT_GE((uint64_t)s.info.frames, exact);
  size_t after = 0;
  for (size_t i = exact * c.out_channels; i < s.samples.size(); i++) after += s.samples[i] != 0;
  EXPECT_EQ(after, 0u) << "the source gave more than its frames";
  // The last few milliseconds before the end still hold the sine.
  EXPECT_GT(rms(s, 0, exact - c.out_rate / 200, exact), 0.1);
  uint64_t edge = (uint64_t)c.out_rate / 20;  // away from the filter's start and end
  for (int ch = 0; ch < c.out_channels; ch++) {
    double want = c.channels == 2 && c.out_channels == 2 ? c.hz[ch] : c.hz[0];
    EXPECT_NEAR(frequency(s, ch, edge, exact - edge), want, want * 0.002) << "channel " << ch;
    EXPECT_NEAR(20 * log10(rms(s, ch, edge, exact - edge) / (0.5 / sqrt(2))), 0, 0.1)
        << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Conversions, ::testing::ValuesIn(k_conversions),
                         [](const ::testing::TestParamInfo<Conversion>& i) {
                           return std::string(i.param.name);
                         });

// Every driver mixes the same converted frames, taken in turn from the one
// conversion: the files are byte for byte the same.
TEST_F(FileSource, SeveralDriversMixTheSameResampledFrames) {
  const double hz[2] = {440, 1500};
  write_sound(at("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
              sines(44100, 2, 100000, hz));
  Outcome r = run({"record", "--source", "src.wav", "--out", "d.wav", "--speed", "100", "--rate",
                   "48000", "--drivers", "8"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(start_frames(r.err), rounded_frames(100000, 44100, 48000));
  std::string first = read_text(at("d-1.wav"));
  EXPECT_GT(first.size(), 44 + 4 * rounded_frames(100000, 44100, 48000) - 1);
  for (int i = 2; i <= 8; i++)
    EXPECT_TRUE(read_text(at("d-" + std::to_string(i) + ".wav")) == first) << i;
}

// At the file's own rate only the channels change, sample for sample: mono
// to stereo duplicates, stereo to mono takes the mean of the two.
TEST_F(FileSource, RemixAtTheSameRateIsExact) {
  const int frames = 3000;
  std::vector<double> stereo(frames * 2), mono(frames);
  for (int i = 0; i < frames; i++) {
    stereo[2 * i] = ((i * 131) % 60001 - 30000) / 32768.0;
    stereo[2 * i + 1] = ((i * 71) % 50001 - 25000) / 32768.0;
    mono[i] = stereo[2 * i];
  }
  write_sound(at("st.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, stereo);
  write_sound(at("mo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, mono);
  Outcome down = run(
      {"record", "--source", "st.wav", "--out", "down.wav", "--speed", "100", "--channels", "1"});
  ASSERT_EQ(down.exit_code, 0) << down.err;
  Outcome up = run({"record", "--source", "mo.wav", "--out", "up.wav", "--speed", "100",
                    "--channels", "2", "--rate", "16000"});
  ASSERT_EQ(up.exit_code, 0) << up.err;
  // The files as libsndfile reads them back: its writer scales by 32767.
  Sound st, mo, d, u;
  ASSERT_TRUE(read_sound(at("st.wav"), &st));
  ASSERT_TRUE(read_sound(at("mo.wav"), &mo));
  ASSERT_TRUE(read_sound(at("down.wav"), &d));
  ASSERT_TRUE(read_sound(at("up.wav"), &u));
  ASSERT_GE(d.info.frames, frames);
  ASSERT_GE(u.info.frames, frames);
  EXPECT_EQ(d.info.channels, 1);
  EXPECT_EQ(u.info.channels, 2);
  size_t wrong = 0;
  for (int i = 0; i < frames; i++) {
    // The mean, on the 16-bit grid rounded down, as the conversion does.
    double mean = floor((st.samples[2 * i] + st.samples[2 * i + 1]) * 16384) / 32768;
    wrong += d.samples[i] != mean;
    wrong += u.samples[2 * i] != mo.samples[i] || u.samples[2 * i + 1] != mo.samples[i];
  }
  EXPECT_EQ(wrong, 0u);
}

// A WAV file's bytes with both sizes set as a stream's writer leaves them.
std::string streamed(const std::string& bytes, uint32_t size) {
  std::string b = bytes;
  for (size_t at : {(size_t)4, (size_t)40})
    for (int i = 0; i < 4; i++) b[at + i] = (char)(size >> (8 * i));
  return b;
}

struct StdinCase {
  const char* name;
  int format;         // what the stream is written as
  uint32_t sizes;     // both WAV sizes set to this; 1 leaves them as written
  const char* extra;  // a further option, or ""
  const char* value;
  int exit_code;
  const char* message;  // part of standard error, when refused
  uint64_t frames;      // the start line's count when recorded
  int64_t riff = -1;    // the RIFF size then set apart from `sizes`, when not -1
  int subformat = SF_FORMAT_PCM_16;
};

// The data sizes a WAV writer that cannot seek back leaves for "unknown",
// and the RIFF sizes it leaves with each: the same, the data size + 36 (the
// RIFF size of the plain layout, as a 32-bit sum), and the fixed ones.
const uint32_t k_placeholder_data[] = {0, 0x7FFFF000u, 0x7FFFFFFFu, 0xFFFFFFFFu};
int64_t placeholder_riff(uint32_t data, int form) {
  switch (form) {
    case 0:
      return -1;
    case 1:
      return (uint32_t)(data + 36);
    case 2:
      return 0;
    case 3:
      return 0x7FFFFFFF;
    default:
      return 0xFFFFFFFF;
  }
}

// Standard input: a stream is read to its end first, whatever its header
// says, or as it comes with --seconds; what cannot be read so is refused in
// one line.
TEST_F(FileSource, StandardInput) {
  const int rate = 8000, frames = 6000;
  const double hz[1] = {500};
  std::vector<double> tone = sines(rate, 1, frames, hz);
  std::vector<StdinCase> cases = {
      {"wav_sizes_unknown", SF_FORMAT_WAV, 0xFFFFFFFFu, "", "", 0, "", frames},
      {"wav_sizes_zero", SF_FORMAT_WAV, 0, "", "", 0, "", frames},
      {"wav_sizes_right", SF_FORMAT_WAV, 1, "", "", 0, "", frames},
      {"flac", SF_FORMAT_FLAC, 1, "", "", 0, "", frames},
      {"au", SF_FORMAT_AU, 1, "", "", 0, "", frames},
      {"wav_resampled", SF_FORMAT_WAV, 0xFFFFFFFFu, "--rate", "16000", 0, "", 2 * frames},
      {"live_wav_cut_by_seconds", SF_FORMAT_WAV, 0xFFFFFFFFu, "--seconds", "0.5", 0, "", 4000},
      {"live_wav_sizes_zero", SF_FORMAT_WAV, 0, "--seconds", "0.5", 2, "gives no length", 0},
      {"live_flac", SF_FORMAT_FLAC, 1, "--seconds", "0.5", 2, "cannot be read as it comes", 0},
      {"not_sound", 0, 1, "", "", 2, "cannot read source '-'", 0},
  };
  // Every placeholder, with every RIFF size that goes with it, in 16 bits;
  // with the plain layout's RIFF size in 8 and 24 bits too, so that a frame
  // count read from a placeholder is known at every frame size. Read to the
  // end, all of it; as it comes, up to --seconds (a data size of 0 gives no
  // length to read as it comes).
  std::deque<std::string> names;
  for (uint32_t data : k_placeholder_data)
    for (int subformat : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_24})
      for (int form = 0; form < 5; form++) {
        if (subformat != SF_FORMAT_PCM_16 && form != 1) continue;
        char name[96];
        snprintf(name, sizeof name, "placeholder_%08x_riff_form%d_sub%x", data, form, subformat);
        int64_t riff = placeholder_riff(data, form);
        names.push_back(name);
        cases.push_back({names.back().c_str(), SF_FORMAT_WAV, data, "", "", 0, "", frames, riff,
                         subformat});
        if (form > 1) continue;
        names.push_back(std::string(name) + "_live");
        if (data == 0)
          cases.push_back({names.back().c_str(), SF_FORMAT_WAV, data, "--seconds", "0.5", 2,
                           "gives no length", 0, riff, subformat});
        else
          cases.push_back({names.back().c_str(), SF_FORMAT_WAV, data, "--seconds", "0.5", 0, "",
                           4000, riff, subformat});
      }
  for (const StdinCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "plain text, not a sound stream at all";
    std::vector<double> reference;
    if (c.format) {
      write_sound(at("stream.src"), c.format | c.subformat, rate, 1, tone);
      bytes = read_text(at("stream.src"));
      Sound written;
      ASSERT_TRUE(read_sound(at("stream.src"), &written));
      reference = written.samples;
      if (c.sizes != 1) bytes = streamed(bytes, c.sizes);
      for (int i = 0; c.riff >= 0 && i < 4; i++) bytes[4 + i] = (char)(c.riff >> (8 * i));
    }
    Args args{"record", "--source", "-", "--out", "in.wav", "--speed", "100"};
    if (*c.extra) args.insert(args.end(), {c.extra, c.value});
    RunSetup setup;
    setup.in = {Input::PIPE, bytes};
    Outcome r = run(args, setup);
    ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code) {
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(at("in.wav")));
      continue;
    }
    EXPECT_EQ(start_frames(r.err), c.frames) << r.err;
    Sound s;
    ASSERT_TRUE(read_sound(at("in.wav"), &s));
    ASSERT_GE((uint64_t)s.info.frames, c.frames);
    if (s.info.samplerate == rate) {  // sample for sample, then silence
      size_t wrong = 0;
      for (size_t i = 0; i < (size_t)s.info.frames; i++)
        wrong += s.samples[i] != (i < c.frames ? reference[i] : 0.0);
      EXPECT_EQ(wrong, 0u);
    } else {
      EXPECT_NEAR(frequency(s, 0, 800, c.frames - 800), 500, 1);
    }
    fs::remove(at("in.wav"));
  }
}

// A stream without --seconds is kept in a temporary file until it ends; a
// stop signal meanwhile (a stream that never ends) leaves no such file.
TEST_F(FileSource, StandardInputStoppedWhileKeptLeavesNoFile) {
  signal(SIGPIPE, SIG_IGN);
  RunSetup setup;
  setup.in.kind = Input::PIPE;
  int to_input = -1;
  pid_t pid = spawn({"record", "--source", "-", "--out", "never.wav"}, setup, &to_input);
  ASSERT_GE(pid, 0);
  // More than the program reads at a time, so that the copy reaches the
  // disk: a kept file that has grown is one whose stop handler is in place.
  std::string chunk(1 << 17, '\0');
  ASSERT_EQ(write(to_input, chunk.data(), chunk.size()), (ssize_t)chunk.size());
  EXPECT_TRUE(wait_state::wait_for("a temporary file holding the stream's first bytes", [&] {
    for (const std::string& name : names_in(temp_)) {
      std::error_code error;
      uintmax_t size = fs::file_size(temp_ / name, error);
      if (!error && size > 0) return true;
    }
    return false;
  }));
  kill(pid, SIGTERM);
  Outcome r = finish(pid);
  close(to_input);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.err;
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_FALSE(fs::exists(at("never.wav")));
}

struct ShortCase {
  const char* name;
  int format;
  bool cut;            // the file is cut to about half its length
  uint32_t data_size;  // for a WAV, the data size set in its header; 0 leaves it
  int exit_code;
  const char* message;  // part of the "zrn-host: source '...': " line, or "" for none
};

// A file that holds fewer frames than its header counts is recorded as far
// as it goes, said in one line, and ends the run with status 5; a stream's
// "unknown" sizes in a file are no such fault.
TEST_F(FileSource, SourceShorterThanItsHeader) {
  const int rate = 22050, frames = 22050;
  std::vector<double> noise(frames * 2);
  uint32_t x = 12345;
  for (double& v : noise) {
    x = x * 1103515245u + 12345u;
    v = ((int)(x >> 16) % 32768 - 16384) / 32768.0;
  }
  const ShortCase cases[] = {
      {"flac_cut", SF_FORMAT_FLAC, true, 0, 5, "ends after"},
      {"wav_cut", SF_FORMAT_WAV, true, 0, 5, "shorter than its header says"},
      {"wav_counts_more", SF_FORMAT_WAV, false, 200000, 5, "shorter than its header says"},
      {"wav_size_unknown", SF_FORMAT_WAV, false, 0xFFFFFFFFu, 0, ""},
      {"wav_size_unknown_sox", SF_FORMAT_WAV, false, 0x7FFFF000u, 0, ""},
      {"wav_size_unknown_7fffffff", SF_FORMAT_WAV, false, 0x7FFFFFFFu, 0, ""},
      {"flac_whole", SF_FORMAT_FLAC, false, 0, 0, ""},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_sound(at("full.src"), c.format | SF_FORMAT_PCM_16, rate, 2, noise);
    std::string bytes = read_text(at("full.src"));
    if (c.cut) bytes.resize(bytes.size() / 2);
    if (c.data_size)
      for (int i = 0; i < 4; i++) bytes[40 + i] = (char)(c.data_size >> (8 * i));
    std::string name = std::string(c.name) + (c.format == SF_FORMAT_FLAC ? ".flac" : ".wav");
    write_bytes(at(name), bytes);
    Outcome r = run({"record", "--source", name, "--out", "rec.wav", "--speed", "100"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::string line = "zrn-host: source '" + name + "': ";
    if (*c.message) {
      EXPECT_NE(r.err.find(line + std::string(c.message).substr(0, 0)), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << "said more than once: " << r.err;
    } else {
      EXPECT_EQ(r.err.find("zrn-host:"), std::string::npos) << r.err;
    }
    // What the recording holds is what libsndfile decodes of the source,
    // sample for sample, up to the start line's count.
    Sound src, rec;
    ASSERT_TRUE(read_sound(at("full.src"), &src));
    ASSERT_TRUE(read_sound(at("rec.wav"), &rec));
    uint64_t n = start_frames(r.err);
    EXPECT_LE(n, (uint64_t)frames);
    if (c.cut) {
      EXPECT_LT(n, (uint64_t)frames);
      EXPECT_GT(n, (uint64_t)frames / 4);
    } else {
      EXPECT_EQ(n, (uint64_t)frames);
    }
    ASSERT_GE((uint64_t)rec.info.frames, n);
    size_t wrong = 0;
    for (size_t i = 0; i < n * 2; i++) wrong += rec.samples[i] != src.samples[i];
    EXPECT_EQ(wrong, 0u);
    fs::remove(at("rec.wav"));
    // The progress ends at the take's length: the last pass's tail past the
    // source's end is cut, and not shown as mixed.
    Outcome j = run({"record", "--source", name, "--out", "rec.wav", "--speed", "100", "--json"});
    EXPECT_EQ(j.exit_code, c.exit_code) << j.err;
    nlohmann::json last;
    for (const nlohmann::json& line : json_lines(j.err))
      if (line.is_object() && line.value("event", "") == "progress") last = line;
    ASSERT_TRUE(last.is_object()) << j.err;
    EXPECT_EQ(last["seconds"], last["total_seconds"]) << j.err;
    EXPECT_DOUBLE_EQ(last["total_seconds"].get<double>(), std::round(n * 1000.0 / rate) / 1000)
        << j.err;
    fs::remove(at("rec.wav"));
  }
}

}  // namespace
