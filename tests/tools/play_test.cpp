// zrn-host record --play against a real sound server: a private PulseAudio
// per case (support/sound_server.h), whose sink's monitor is recorded while
// the program plays. Each row is run twice, the plain way (no --play, as fast
// as the files take it) and playing, and the files of both are the same
// bytes. What the monitor heard is then compared with the recording sample
// for sample: it is the sum of every driver's recording, each at the offset
// its stream started at, and nothing else. The win32 program under wine
// plays through wine's own driver to the same server (see its row). Native
// only: it spawns the programs and the server.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sound_io.h"
#include "support/sanitizer.h"
#include "support/sound_server.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

using sound_server::SinkFormat;
using tool_run::Args;
using tool_run::Block;
using tool_run::field;
using tool_run::Outcome;
using tool_run::parse_report;
using tool_run::RunSetup;
using tool_run::ToolTest;
using tool_run::whole;

enum PlayEnd {
  PLAYED,              // to the end
  SERVER_KILLED,       // the server is killed once the sink has heard half a second
  KILLED_PLAYING_OUT,  // killed after the last pass, while what was queued plays out
  NO_SERVER,           // none at the address the environment names
  UNDER_WINE,          // the win32 program, through wine's driver to the same server
};

struct PlayRow {
  const char* name;
  uint32_t drivers;
  uint32_t bits;
  uint32_t channels;
  uint32_t rate;
  bool file_source;  // a sound file (at another rate, resampled) instead of seeded noise
  PlayEnd end;
};

const PlayRow k_rows[] = {
    {"1 driver, 16-bit stereo, 44100 Hz", 1, 16, 2, 44100, false, PLAYED},
    {"3 drivers, 16-bit stereo, 44100 Hz", 3, 16, 2, 44100, false, PLAYED},
    {"1 driver, 8-bit mono, 22050 Hz", 1, 8, 1, 22050, false, PLAYED},
    {"3 drivers, 8-bit stereo, 48000 Hz", 3, 8, 2, 48000, false, PLAYED},
    {"1 driver, 16-bit mono, 48000 Hz", 1, 16, 1, 48000, false, PLAYED},
    {"1 driver, 8-bit stereo, 44100 Hz", 1, 8, 2, 44100, false, PLAYED},
    {"file source, 16-bit stereo, 44100 Hz", 1, 16, 2, 44100, true, PLAYED},
    {"server killed mid-run", 2, 16, 2, 44100, false, SERVER_KILLED},
    {"server killed as the queue plays out", 1, 16, 2, 44100, false, KILLED_PLAYING_OUT},
    {"no server", 1, 16, 2, 44100, false, NO_SERVER},
    {"win32 program under wine", 1, 16, 2, 44100, false, UNDER_WINE},
};

// A recording's samples, or the monitor's, as signed values in the file's
// own steps (8-bit: -128..127; 16-bit: -32768..32767).
std::vector<int32_t> samples_of_file(const std::string& path, uint32_t bits) {
  Frames f;
  EXPECT_TRUE(read_frames(path, &f)) << path;
  std::vector<int32_t> out(f.values.size());
  for (size_t i = 0; i < out.size(); i++) out[i] = f.values[i] >> (bits == 8 ? 24 : 16);
  return out;
}

std::vector<int32_t> samples_of_monitor(const std::vector<uint8_t>& bytes, uint32_t bits) {
  std::vector<int32_t> out;
  if (bits == 8) {
    for (uint8_t b : bytes) out.push_back((int32_t)b - 128);
  } else {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      out.push_back((int16_t)(bytes[i] | bytes[i + 1] << 8));
  }
  return out;
}

// A new stream's first few milliseconds may be missing from the monitor:
// the server mixes it into audio it had already rendered ahead (and handed
// to the monitor) without it. The rest of the stream is there sample for
// sample; this much of each start is let off.
const double k_head_seconds = 0.05;

// How far from the first sound heard a later stream's start is looked for.
const double k_reach_seconds = 0.3;

// The starts (sample indexes in `heard`, whole frames) of `copies` streams
// of `x` in `heard`, found by correlation with a stretch of `x` past every
// head, over the lags around the first sound heard. Streams that started
// on the same frame give one start twice, by the height of its peak.
std::vector<size_t> find_starts(const std::vector<int32_t>& heard, const std::vector<int32_t>& x,
                                uint32_t copies, uint32_t channels, uint32_t rate,
                                size_t first_heard) {
  std::vector<size_t> starts;
  size_t k0 = (size_t)(2 * k_head_seconds * rate) * channels;
  size_t window = std::min<size_t>(8192, x.size() > k0 ? x.size() - k0 : 0);
  if (window == 0 || first_heard == SIZE_MAX) return starts;
  int64_t energy = 0;
  for (size_t j = 0; j < window; j++) energy += (int64_t)x[k0 + j] * x[k0 + j];
  size_t reach = (size_t)(k_reach_seconds * rate) * channels;
  size_t lo = first_heard > reach ? (first_heard - reach) / channels * channels : 0;
  std::vector<std::pair<int64_t, size_t>> peaks;
  for (size_t lag = lo; lag <= first_heard + reach && lag + k0 + window <= heard.size();
       lag += channels) {
    int64_t sum = 0;
    for (size_t j = 0; j < window; j++) sum += (int64_t)heard[lag + k0 + j] * x[k0 + j];
    // Noise against itself shifted is far below half its energy.
    if (2 * sum > energy) peaks.push_back({sum, lag});
  }
  for (const auto& [sum, lag] : peaks) {
    int64_t n = (sum + energy / 2) / energy;
    for (int64_t c = 0; c < n && starts.size() < copies; c++) starts.push_back(lag);
  }
  return starts;
}

// Takes a copy of `x` out of `heard` at each start. Within the head of a
// start the monitor may lack the stream: what is left there is cleared too.
void take_out_copies(std::vector<int32_t>* heard, const std::vector<int32_t>& x,
                     const std::vector<size_t>& starts, uint32_t channels, uint32_t rate) {
  for (size_t d : starts)
    for (size_t k = 0; k < x.size() && d + k < heard->size(); k++) (*heard)[d + k] -= x[k];
  size_t head = (size_t)(k_head_seconds * rate) * channels;
  for (size_t d : starts)
    for (size_t k = 0; k < head && d + k < heard->size(); k++) (*heard)[d + k] = 0;
}

// The first sample of `left` that is not silence, or SIZE_MAX.
size_t first_sound(const std::vector<int32_t>& left) {
  for (size_t i = 0; i < left.size(); i++)
    if (left[i] != 0) return i;
  return SIZE_MAX;
}

class PlayTest : public ToolTest, public ::testing::WithParamInterface<PlayRow> {
 protected:
  void TearDown() override {
    sound_server::end_keeper(&keeper_);
    sound_server::end_monitor(&monitor_, 0);
    sound_server::stop(&server_);
    ToolTest::TearDown();
  }

  Args record_args(const std::string& out) const {
    const PlayRow& row = GetParam();
    return {"record", "--out", out, "--seconds",
            // Killed mid-run, the mix (which runs a queue ahead of what is
            // heard) must still be going when half a second has been heard,
            // even on a machine loaded enough to hold the test's monitor
            // back for seconds.
            row.end == SERVER_KILLED        ? "10"
            : row.end == KILLED_PLAYING_OUT ? "5"
                                            : "1.5",
            "--rate", std::to_string(row.rate), "--bits", std::to_string(row.bits), "--channels",
            std::to_string(row.channels), "--drivers", std::to_string(row.drivers), "--source",
            row.file_source ? source_.string() : "noise:7", "--gain",
            "-12"};  // three drivers' noise sums below full scale
  }

  // The files a run made in `folder`, in name order (the drivers' order).
  static std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
      names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A 16-bit file of noise at 32000 Hz, which the mix resamples.
  void write_source() {
    source_ = base_ / "source.wav";
    std::vector<double> noise(32000 * 2 * 2);
    uint32_t state = 12345;
    for (double& v : noise) {
      state = state * 1664525u + 1013904223u;
      v = ((int32_t)(state >> 8) - (1 << 23)) / (double)(1 << 23);
    }
    write_sound(source_.string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 2, noise);
  }

  sound_server::Server server_;
  sound_server::Monitor monitor_;
  sound_server::Keeper keeper_;
  fs::path source_;
};

TEST_P(PlayTest, HeardAsRecorded) {
  const PlayRow& row = GetParam();
  SinkFormat format{row.rate, row.channels, row.bits};
  fs::path folder = base_ / "server";
  if (row.file_source) write_source();
  std::vector<std::string> env{"PULSE_SERVER=unix:" + (folder / "native").string(),
                               "PULSE_SINK=cap", "PULSE_COOKIE=" + (folder / "cookie").string(),
                               // Two seconds queued: a loaded machine's stall of the mixer
                               // is never a gap in what the monitor hears.
                               // Four seconds to play out once the mix is over, for the
                               // server to be killed in.
                               row.end == KILLED_PLAYING_OUT ? "ZRN_HOST_TEST_PLAY_QUEUE_MS=4000"
                                                             : "ZRN_HOST_TEST_PLAY_QUEUE_MS=2000"};
  if (row.end == NO_SERVER) {
    fs::create_directories(folder);
    RunSetup setup;
    setup.env = env;
    Args args = record_args("take.wav");
    args.push_back("--play");
    Outcome o = run(args, setup);
    EXPECT_EQ(o.exit_code, 2) << o.err;
    std::vector<std::string> said = tool_run::said(o.err);
    ASSERT_EQ(said.size(), 1u) << o.err;
    EXPECT_EQ(said[0].rfind("--play: cannot reach the sound server: ", 0), 0u) << said[0];
    EXPECT_TRUE(files_in(work_).empty()) << "a refused run made a file";
    EXPECT_EQ(o.out, "");
    return;
  }

  // The plain run: what the filter records without a device.
  fs::create_directories(work_ / "plain");
  Args plain = record_args("plain/take.wav");
  plain.insert(plain.end(), {"--speed", "max"});
  Outcome p = run(plain);
  ASSERT_EQ(p.exit_code, 0) << p.err;

  fs::path wine_program;
  RunSetup setup;
  setup.env = env;
  if (row.end == UNDER_WINE) {
    wine_program = fs::path(CAPTURE_WIN32_BIN) / "zrn-host.exe";
    if (!fs::exists(wine_program))
      GTEST_SKIP() << "no win32 build at " << CAPTURE_WIN32_BIN << " (./run test makes it first)";
    setup.program = {CAPTURE_WINE_RUN, wine_program.string()};
  }

  ASSERT_TRUE(sound_server::start(&server_, folder, format));
  ASSERT_TRUE(sound_server::start_keeper(&keeper_, server_, format));
  ASSERT_TRUE(sound_server::start_monitor(&monitor_, server_, format));
  // The monitor gives nothing for a while after it opens, then starts from
  // what plays then: it must be flowing before the program plays.
  ASSERT_TRUE(wait_state::wait_for("the monitor giving sound",
                                   [&] { return monitor_.frames.load() >= row.rate / 10; }));
  fs::create_directories(work_ / "play");
  Args args = record_args("play/take.wav");
  args.push_back("--play");
  pid_t pid = spawn(args, setup);
  ASSERT_GT(pid, 0);
  if (row.end == SERVER_KILLED) {
    // Half a second of every stream heard, then the server dies under the
    // program. The streams start apart, by up to the reach they are looked
    // for in: half a second past the first sound is not yet half a second
    // of the last stream.
    uint64_t heard_from = 0;
    ASSERT_TRUE(wait_state::wait_for("half a second of every stream heard on the sink", [&] {
      std::lock_guard<std::mutex> hold(monitor_.lock);
      std::vector<int32_t> m = samples_of_monitor(monitor_.bytes, row.bits);
      size_t first = first_sound(m);
      if (first == SIZE_MAX) return false;
      heard_from = first / row.channels;
      return m.size() / row.channels >
             heard_from + row.rate / 2 + (uint64_t)(k_reach_seconds * row.rate);
    }));
    sound_server::kill_server(&server_);
  }
  if (row.end == KILLED_PLAYING_OUT) {
    // The mix runs the queue ahead of what is heard. Once the file holds
    // every frame, the last pass has been mixed; the stream takes it as
    // soon as it has a pass's room, which a second heard after that gives
    // even a mixer thread that a loaded machine holds back. Three seconds
    // of the queue are then still to play out.
    uint64_t whole_bytes = 44 + (uint64_t)(5 * row.rate) * row.channels * row.bits / 8;
    ASSERT_TRUE(wait_state::wait_for("the file holding every frame", [&] {
      std::error_code ec;
      return fs::file_size(work_ / "play" / "take.wav", ec) >= whole_bytes && !ec;
    }));
    uint64_t heard_then = monitor_.frames.load();
    ASSERT_TRUE(wait_state::wait_for(
        "a second heard since", [&] { return monitor_.frames.load() >= heard_then + row.rate; }));
    sound_server::kill_server(&server_);
  }
  Outcome o = finish(pid);
  // A Windows program's text lines end in CR LF.
  if (row.end == UNDER_WINE) std::erase(o.out, '\r');
  // The tail: what the last passes played reaches the monitor a latency
  // later; a quarter of a second of the sink's own frames is past it.
  std::vector<uint8_t> bytes = sound_server::end_monitor(&monitor_, row.rate / 4);
  sound_server::end_keeper(&keeper_);
  sound_server::stop(&server_);

  // The recording is whole and the same bytes as the plain run's.
  std::vector<std::string> played = files_in(work_ / "play"),
                           plain_files = files_in(work_ / "plain");
  ASSERT_EQ(played.size(), row.drivers) << o.err;
  ASSERT_EQ(plain_files.size(), row.drivers);
  for (uint32_t i = 0; i < row.drivers; i++)
    EXPECT_TRUE(tool_run::read_text(played[i]) == tool_run::read_text(plain_files[i]))
        << played[i] << " differs from the plain run's " << plain_files[i];
  tool_run::Report report = parse_report(o.out);
  ASSERT_EQ(report.files.size(), row.drivers) << o.out << o.err;
  for (const Block& b : report.files) {
    EXPECT_EQ(whole(b, "frames_dropped"), 0u);
    EXPECT_EQ(field(b, "loss"), "none");
  }

  if (row.end == KILLED_PLAYING_OUT) {
    // Every frame was mixed and recorded, but not all of it was heard.
    EXPECT_EQ(o.exit_code, 7) << o.err;
    std::vector<std::string> said = tool_run::said(o.err);
    ASSERT_EQ(said.size(), 1u) << o.err;
    EXPECT_EQ(said[0].rfind("playback: stopped after the last pass (5.000 s of the mix): ", 0), 0u)
        << said[0];
    EXPECT_NE(said[0].find(", while what was queued played out"), std::string::npos) << said[0];
    EXPECT_EQ(tool_run::value_of(o.out, "playback").rfind("failed at 5.000 s: ", 0), 0u) << o.out;
  } else if (row.end == SERVER_KILLED) {
    EXPECT_EQ(o.exit_code, 7) << o.err;
    std::vector<std::string> said = tool_run::said(o.err);
    size_t lines = std::count_if(said.begin(), said.end(), [](const std::string& l) {
      return l.rfind("playback: stopped at ", 0) == 0;
    });
    EXPECT_EQ(lines, 1u) << o.err;
    EXPECT_EQ(tool_run::value_of(o.out, "playback").rfind("failed at ", 0), 0u) << o.out;
  } else {
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(tool_run::value_of(o.out, "playback"), "played") << o.out;
  }
  EXPECT_EQ(tool_run::values_of(o.out, "play_latency_ms").size(), 1u) << o.out;

  std::vector<int32_t> x = samples_of_file(played[0], row.bits);
  for (uint32_t i = 1; i < row.drivers; i++)
    ASSERT_EQ(samples_of_file(played[i], row.bits), x) << "the drivers mix the same source";
  std::vector<int32_t> heard = samples_of_monitor(bytes, row.bits);

  // Under ThreadSanitizer the program mixes many times slower than built
  // plainly, and on a loaded machine it can fall behind the device for
  // longer than its queue: a real gap in what is heard, not a fault of the
  // playing. What is heard is compared in the plain and AddressSanitizer
  // builds; here everything above still holds.
  if (k_under_thread_sanitizer) return;

  if (row.end == UNDER_WINE) {
    // Wine's driver starts its stream late, may slip a few frames, and on a
    // loaded machine its own thread falls behind the server and fills what
    // it missed with silence. What is checked: the monitor heard 9 in 10 of
    // the recording's samples as sound, and that sound is the recording in
    // order, in pieces parted by silence or slips: each piece heard is
    // found in the recording after the piece before it, and 19 in 20 of
    // the samples of sound heard match it there sample for sample. A wrong
    // format, channel order or rate matches nowhere.
    EXPECT_EQ(tool_run::value_of(o.out, "play_device"), "PulseAudio") << o.out;
    size_t in_recording = 0;
    for (int32_t v : x) in_recording += v != 0;
    // A stretch of sound ends at four frames of silence, which noise at
    // this level all but never holds.
    const size_t quiet = 4 * row.channels, head = 16 * row.channels;
    size_t sound = 0, matched = 0, at = 0;
    for (size_t i = 0; i < heard.size();) {
      if (heard[i] == 0) {
        i++;
        continue;
      }
      size_t end = i, zeros = 0;
      while (end < heard.size() && zeros < quiet) zeros = heard[end++] == 0 ? zeros + 1 : 0;
      end -= zeros;
      for (size_t k = i; k < end; k++) sound += heard[k] != 0;
      // Its first frames, looked for on a frame's boundary past the piece
      // before (less a few frames, which a slip may play twice); then as
      // far as it matches, and after a slip on from there.
      for (size_t j = i; j + head <= end;) {
        size_t back = 64 * row.channels, from_at = at > back ? at - back : 0;
        auto it = x.begin() + from_at;
        while ((it = std::search(it, x.end(), heard.begin() + j, heard.begin() + j + head)) !=
                   x.end() &&
               (size_t)(it - x.begin()) % row.channels != j % row.channels)
          it++;
        if (it == x.end()) {
          j += head;
          continue;
        }
        size_t from = (size_t)(it - x.begin()), k = 0;
        while (j + k < end && from + k < x.size() && heard[j + k] == x[from + k]) k++;
        for (size_t m = 0; m < k; m++) matched += heard[j + m] != 0;
        at = from + k;
        j += k;
      }
      i = end;
    }
    EXPECT_GE(sound * 10, in_recording * 9) << sound << " samples of sound heard";
    EXPECT_GE(matched * 20, sound * 19)
        << matched << " of " << sound << " samples of sound heard found in the recording, in order";
    return;
  }

  // The monitor is the sum of every driver's recording, each at its own
  // start, sample for sample (but for the head of each start), and holds
  // nothing else: silence before, between and after. Killed, it holds the
  // start of each recording up to the kill.
  size_t first_heard = first_sound(heard);
  std::vector<size_t> starts =
      find_starts(heard, x, row.drivers, row.channels, row.rate, first_heard);
  ASSERT_EQ(starts.size(), row.drivers)
      << "streams found in the monitor (" << heard.size() / row.channels
      << " frames heard, the first sound at frame "
      << (first_heard == SIZE_MAX ? -1L : (long)(first_heard / row.channels)) << ")";
  for (size_t d : starts) {
    EXPECT_GE(d + (size_t)(k_head_seconds * row.rate) * row.channels, first_heard)
        << "the monitor heard something before the first stream started";
    if (row.end == PLAYED)
      EXPECT_LE(d + x.size(), heard.size()) << "the end of a stream was not heard";
    else
      EXPECT_GE(heard.size(), d + row.rate / 2 * row.channels) << "half a second was heard";
  }
  take_out_copies(&heard, x, starts, row.channels, row.rate);
  size_t extra = first_sound(heard);
  EXPECT_EQ(extra, SIZE_MAX) << "the monitor differs from the sum of the recordings at frame "
                             << extra / row.channels << " (the streams start at frame "
                             << starts[0] / row.channels << ")";
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayTest, ::testing::ValuesIn(k_rows), tool_run::RowName());

}  // namespace
