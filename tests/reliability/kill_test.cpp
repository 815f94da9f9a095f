// Native only: starts and kills POSIX processes.
//
// A recording survives its process being killed at any moment. A helper
// process records the index signal through the loaded module; the test kills
// it with SIGKILL at once, as a rule before the first sample reaches the disk,
// and then at random moments, which on a busy machine may still come before
// the writer's first wake or after several. Every other recording is first
// watched until its header, read from the disk while the recording runs,
// counts samples: the header is kept up to date, not only written at the
// close. Each file is then read as the kill left it: the header's data size is
// at most the bytes after the header, in whole frames; every byte after the
// header is the mixed signal's, in order from the first; and libsndfile and
// sox both read exactly the samples the header counts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "recording_check.h"
#include "support/wait_for_state.h"

namespace {

struct KillFormat {
  uint32_t flags;
  int32_t rate;
  uint32_t build_bytes;  // whole frames, some of them an odd number
};

const KillFormat kFormats[] = {
    {0, 22050, 1024},
    {FORMAT_STEREO, 44100, 511 * 2 * 4},
    {FORMAT_16BIT, 44100, 2048},
    {FORMAT_16BIT | FORMAT_STEREO, 44100, 1023 * 2 * 4},
};
const int kKills = 7;            // the first at once, the rest at random
const int kLatestKillMs = 1000;  // three wakes of the writer
const char* const kSpeed = "2";  // twice real time: the ring never fills

// Starts the recorder on `name` and returns its pid once the driver is open,
// or -1 when it never got there.
pid_t start_recorder(const KillFormat& f, const std::string& name) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::string flags = std::to_string(f.flags), rate = std::to_string(f.rate),
                build = std::to_string(f.build_bytes);
    execl(KILL_RECORDER_PATH, "kill_recorder", CAPTURE_FILTER_PATH, name.c_str(), flags.c_str(),
          rate.c_str(), build.c_str(), kSpeed, (char*)nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char c;
  while (said.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) said += c;
  close(out[0]);
  if (said == "recording\n") return pid;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Waits until the header on disk counts some samples and checks that it never
// counts more than the file holds; a failure naming that state if it never
// comes.
::testing::AssertionResult header_counts_samples(const std::string& name, uint32_t frame) {
  return wait_state::wait_for("the header of " + name + " counting samples while it records", [&] {
    std::vector<uint8_t> file = read_file_bytes(name.c_str());
    if (file.size() < 44 || le32(&file[40]) == 0) return false;
    EXPECT_LE(le32(&file[40]), file.size() - 44);
    EXPECT_EQ(le32(&file[40]) % frame, 0u);
    return true;
  });
}

// What sox says: the frames it counts, and the sample bytes it decodes.
bool sox_reads(const std::string& name, uint64_t* frames, std::vector<uint8_t>* raw) {
  FILE* p = popen(("sox --i -s '" + name + "' 2>/dev/null").c_str(), "r");
  if (!p) return false;
  unsigned long long n = 0;
  bool counted = fscanf(p, "%llu", &n) == 1;
  if (pclose(p) != 0 || !counted) return false;
  *frames = n;
  p = popen(("sox -V1 '" + name + "' -t raw - 2>/dev/null").c_str(), "r");
  if (!p) return false;
  raw->clear();
  uint8_t chunk[1 << 16];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, p)) > 0) raw->insert(raw->end(), chunk, chunk + got);
  return pclose(p) == 0;
}

TEST(KillMidRecording, LeavesAReadablePrefixOfTheSignal) {
  unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  uint64_t bytes_checked = 0;
  for (int k = 0; k < kKills; k++) {
    const KillFormat& f = kFormats[k % 4];
    int delay_ms = k == 0 ? 0 : std::uniform_int_distribution<int>(0, kLatestKillMs)(random);
    SCOPED_TRACE("kill " + std::to_string(k) + " after " + std::to_string(delay_ms) + " ms");
    std::string name = test_temp_path("kill_" + std::to_string(k));
    unlink(name.c_str());
    pid_t pid = start_recorder(f, name);
    ASSERT_GT(pid, 0) << "the recorder did not start";
    uint32_t frame = format_frame_bytes(f.flags);
    if (k % 2 == 1) EXPECT_TRUE(header_counts_samples(name, frame));
    usleep((useconds_t)delay_ms * 1000);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder ended before it was killed";

    // Whatever the moment, the kill leaves at least the header written at
    // the open, and every check below holds for a header alone.
    std::vector<uint8_t> file = read_file_bytes(name.c_str());
    WaveFields sizes = expect_wave_header(file, f.flags, f.rate);
    ASSERT_GE(file.size(), 44u);
    std::vector<uint8_t> body(file.begin() + 44, file.end());
    EXPECT_LE(sizes.data_size, body.size()) << "the header counts bytes the file does not hold";
    EXPECT_EQ(sizes.data_size % frame, 0u) << "the header counts a partial frame";
    EXPECT_EQ(sizes.riff_size, sizes.data_size + 36);
    std::vector<uint8_t> want =
        index_bytes(0, body.size() / format_sample_bytes(f.flags) + 1, f.flags);
    size_t bad = prefix_mismatch(body, want.data(), want.size());
    EXPECT_EQ(bad, body.size()) << "the file leaves the mixed signal at byte " << bad;
    expect_sndfile_reads(name, f.flags, f.rate, sizes.data_size, body);
    uint64_t sox_frames = 0;
    std::vector<uint8_t> sox_raw;
    ASSERT_TRUE(sox_reads(name, &sox_frames, &sox_raw)) << "sox cannot read " << name;
    EXPECT_EQ(sox_frames, sizes.data_size / frame);
    EXPECT_EQ(sox_raw.size(), sizes.data_size);
    EXPECT_TRUE(std::equal(sox_raw.begin(), sox_raw.end(), body.begin())) << "sox's samples";
    bytes_checked += body.size();
    unlink(name.c_str());
  }
  printf("kill test: %d kills, %llu sample bytes checked, seed %u\n", kKills,
         (unsigned long long)bytes_checked, seed);
}

}  // namespace
