// Eight drivers recording at once, in all four formats and with small, large
// and odd-sized blocks, each for at least 60 seconds of audio mixed by the
// host's mixer thread far faster than real time while the writers drain.
// Every sample of every file is then read back with libsndfile and checked
// against the signal of stress_code.h.
//
// Two runs. In the first the source holds each pass back until the ring has
// room for it, which keeps the mixer below what the writers can take however
// slow the machine is: nothing may be missing. In the second the mixer runs
// flat out, far beyond it: the ring drops, and what is missing must be whole
// frames at the end of a block (down to the whole block), nowhere else.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture/capture_driver.h"
#include "host/zrn32.h"
#include "platform/kernel_faults.h"
#include "provider/provider.h"
#include "stress/stress_code.h"
#include "support/format.h"
#include "support/temp_path.h"

namespace {

struct StressDriver {
  uint32_t flags;
  int32_t rate;
  uint32_t block_frames;  // frames per mixing pass
};

// Small, large and odd block sizes in every format; whole frames always.
const StressDriver k_drivers[] = {
    {0, 8000, 16},
    {FORMAT_STEREO, 11025, 1001},
    {FORMAT_16BIT, 22050, 16384},
    {FORMAT_16BIT | FORMAT_STEREO, 44100, 32},
    {0, 44100, 65536},
    {FORMAT_STEREO, 22050, 4096},
    {FORMAT_16BIT, 16000, 999},
    {FORMAT_16BIT | FORMAT_STEREO, 32000, 441},
};
constexpr uint32_t kDrivers = sizeof k_drivers / sizeof k_drivers[0];
constexpr uint32_t kSeconds = 60;
constexpr uint32_t kFlatOutTimes = 16;

// The source's context: the records, so that a paced run can wait for room.
struct StressRun {
  CaptureDriver* captures[kDrivers];
  bool paced;
  std::vector<int32_t> blocks[kDrivers];  // mixer thread: each driver's last block
};

// Mixer thread. In a paced run, waits until the driver's ring has room for
// the whole pass before it fills the build buffer. Only a block's first
// frame depends on the block's number, so the rest is the last block's,
// copied: the signal is the same, made at a pace that leaves the mixer
// flat out under ThreadSanitizer too.
void stress_source(void* context, uint32_t index, uint64_t first_sample, int32_t* out,
                   uint32_t samples, uint32_t channels) {
  StressRun* run = (StressRun*)context;
  uint32_t bits = format_bits(k_drivers[index].flags);
  if (run->paced) {
    CaptureDriver* d = run->captures[index];
    uint32_t need = samples * format_sample_bytes(k_drivers[index].flags);
    // Acquire: the writer has finished with the bytes before read_pos.
    while (ring_free_bytes(d, ring_load_acquire(&d->read_pos), d->write_pos) < need) Sleep(1);
  }
  uint64_t block = first_sample / samples;
  std::vector<int32_t>& last = run->blocks[index];
  if (last.size() != samples) {
    last.resize(samples);
    for (uint32_t i = 0; i < samples; i++)
      last[i] = stress_sample(bits, stress_code(bits, block, i / channels, i % channels));
  }
  for (uint32_t i = 0; i < channels && i < samples; i++)
    last[i] = stress_sample(bits, stress_code(bits, block, 0, i));
  memcpy(out, last.data(), samples * sizeof(int32_t));
}

struct FileCheck {
  uint64_t samples = 0;         // samples read and checked
  uint64_t blocks_whole = 0;    // blocks found complete
  uint64_t blocks_cut = 0;      // blocks found with their tail missing
  uint64_t blocks_missing = 0;  // blocks not in the file at all
};

// Reads one capture with libsndfile and walks it frame by frame. Every block
// found must be a run of whole frames from its first on, in block order; a
// paced run must hold every block of the `blocks` mixed, complete.
FileCheck check_file(const std::string& path, const StressDriver& s, uint64_t blocks, bool paced) {
  FileCheck r;
  const uint32_t bits = format_bits(s.flags);
  const uint32_t channels = format_channels(s.flags);
  const uint64_t modulus = 1ull << (bits - 2);
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return r;
  }
  EXPECT_EQ(info.samplerate, s.rate);
  EXPECT_EQ(info.channels, (int)channels);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8);
  // The header counts exactly the bytes that follow it.
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ((uint64_t)st.st_size, 44 + (uint64_t)info.frames * format_frame_bytes(s.flags));

  std::vector<int16_t> frame_buf((size_t)4096 * channels);
  int64_t block = -1;  // the block being read; -1 before the first
  uint64_t frame = 0;  // frames of it read so far
  uint64_t at = 0;     // frame position in the file, for messages
  auto end_block = [&]() {
    if (block < 0) return;
    (frame == s.block_frames ? r.blocks_whole : r.blocks_cut)++;
  };
  sf_count_t got;
  bool ok = true;
  while (ok && (got = sf_readf_short(sf, frame_buf.data(), 4096)) > 0) {
    for (sf_count_t f = 0; ok && f < got; f++, at++) {
      uint32_t codes[2];
      for (uint32_t c = 0; c < channels; c++)
        codes[c] = stress_decode(bits, frame_buf[(size_t)f * channels + c]);
      for (uint32_t c = 0; c < channels; c++) {
        if ((codes[c] & 1) != c || (codes[c] >> 1) != (codes[0] >> 1)) {
          ADD_FAILURE() << path << ": frame " << at << " channel " << c << " holds code "
                        << codes[c] << ", not the other half of its frame";
          ok = false;
        }
      }
      if (!ok) break;
      uint64_t payload = codes[0] >> 2;
      if (codes[0] & 2) {
        // A new block: the first after `block` whose number leaves this residue.
        uint64_t next = (uint64_t)(block + 1);
        next += (payload - next % modulus + modulus) % modulus;
        if (paced && (next != (uint64_t)(block + 1) || (block >= 0 && frame != s.block_frames))) {
          ADD_FAILURE() << path << ": at frame " << at << " block " << block << " ends after "
                        << frame << " of " << s.block_frames << " frames and block " << next
                        << " follows";
          ok = false;
        }
        if (next >= blocks) {
          ADD_FAILURE() << path << ": frame " << at << " starts block " << next << " of " << blocks;
          ok = false;
        }
        end_block();
        r.blocks_missing += next - (uint64_t)(block + 1);
        block = (int64_t)next;
        frame = 1;
      } else if (block < 0 || frame >= s.block_frames || payload != frame % modulus) {
        ADD_FAILURE() << path << ": frame " << at << " holds frame " << payload << " (modulo "
                      << modulus << ") where frame " << frame << " of block " << block
                      << " belongs";
        ok = false;
      } else {
        frame++;
      }
    }
    r.samples += (uint64_t)got * channels;
  }
  sf_close(sf);
  if (!ok) return r;
  end_block();
  r.blocks_missing += blocks - (uint64_t)(block + 1);
  if (paced) {
    EXPECT_EQ(r.blocks_whole, blocks) << path;
    EXPECT_EQ(r.blocks_cut + r.blocks_missing, 0u) << path;
  }
  return r;
}

class EightDrivers : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    kernel_fault_reset();
    handles_ = kernel_live_handles();
    threads_ = kernel_live_threads();
    blocks_ = zrn_alloc_live_blocks();
  }
  void TearDown() override {
    EXPECT_EQ(kernel_live_handles(), handles_);
    EXPECT_EQ(kernel_live_threads(), threads_);
    EXPECT_EQ(zrn_alloc_live_blocks(), blocks_);
  }
  int32_t handles_ = 0;
  int32_t threads_ = 0;
  uint32_t blocks_ = 0;
};

TEST_P(EightDrivers, EverySampleInPlace) {
  const bool paced = GetParam();
  const ZrnFilter filter = {PROVIDER_query_attribute,
                            FLT_startup,
                            FLT_error,
                            FLT_shutdown,
                            FLT_open_driver,
                            FLT_close_driver,
                            FLT_premix_process,
                            FLT_postmix_process,
                            FLT_set_provider_preference,
                            ATTR_NAME,
                            ATTR_VERSION,
                            PREF_FILENAME};
  int32_t top_rate = 0;
  for (const StressDriver& s : k_drivers) top_rate = s.rate > top_rate ? s.rate : top_rate;
  // The mixer gives every driver the same number of frames: enough for 60
  // seconds at the highest rate, and so at least that at every other. Flat
  // out, 60 seconds take the mixer less than the writer's first wait, so
  // that run mixes more, for the writers to drain many times over meanwhile.
  const uint64_t frames = (uint64_t)kSeconds * top_rate * (paced ? 1 : kFlatOutTimes);

  StressRun run{};
  run.paced = paced;
  ZrnDriver* drivers[kDrivers];
  std::string paths[kDrivers];
  for (uint32_t i = 0; i < kDrivers; i++) {
    const StressDriver& s = k_drivers[i];
    paths[i] = test_temp_path("driver" + std::to_string(i));
    ASSERT_NE(FLT_set_provider_preference(PREF_FILENAME, paths[i].c_str()), -1);
    drivers[i] = zrn_driver_create(s.rate, s.flags, s.block_frames * format_channels(s.flags) * 4);
    run.captures[i] =
        FLT_open_driver(zrn_driver_handle(drivers[i]), zrn_driver_build_buffer(drivers[i]),
                        zrn_driver_build_bytes(drivers[i]));
    ASSERT_NE(run.captures[i], nullptr) << FLT_error();
  }
  // Paced by audio time, at a speed no machine reaches: the drivers take
  // turns by how far each has got, and nothing ever sleeps.
  ZrnMixConfig config{
      .source = stress_source, .source_context = &run, .speed = 1e9, .frames = frames};
  ZrnMixer* mixer = zrn_mixer_start(&filter, drivers, run.captures, kDrivers, &config);
  ASSERT_NE(mixer, nullptr);
  zrn_mixer_join(mixer);
  for (CaptureDriver* c : run.captures) EXPECT_EQ(FLT_close_driver(c), 0);

  FileCheck total;
  for (uint32_t i = 0; i < kDrivers; i++) {
    const StressDriver& s = k_drivers[i];
    uint64_t blocks = (frames + s.block_frames - 1) / s.block_frames;
    FileCheck r = check_file(paths[i], s, blocks, paced);
    printf(
        "  driver %u: %s %s %5d Hz, %5u frames a block, %.1f s mixed: %llu samples, "
        "%llu blocks whole, %llu cut short, %llu dropped\n",
        i, (s.flags & FORMAT_16BIT) ? "16-bit" : " 8-bit",
        (s.flags & FORMAT_STEREO) ? "stereo" : "mono  ", s.rate, s.block_frames,
        (double)blocks * s.block_frames / s.rate, (unsigned long long)r.samples,
        (unsigned long long)r.blocks_whole, (unsigned long long)r.blocks_cut,
        (unsigned long long)r.blocks_missing);
    total.samples += r.samples;
    total.blocks_cut += r.blocks_cut;
    zrn_driver_destroy(drivers[i]);
    unlink(paths[i].c_str());
  }
  printf("%s run: %llu samples checked\n", paced ? "paced" : "flat-out",
         (unsigned long long)total.samples);
}

INSTANTIATE_TEST_SUITE_P(Runs, EightDrivers, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "PacedBelowCapacity" : "FlatOut");
                         });

}  // namespace
