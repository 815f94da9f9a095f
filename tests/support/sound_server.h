// A private sound server for the tests that play: PulseAudio started in a
// folder of the test's own (its runtime folder, its home, its socket), with
// a null sink in the format a row plays and a second sink that is the
// server's default, so that only a client that honours PULSE_SINK reaches
// the first. The sink's monitor is the reference: a thread records it from
// before the program plays until after it has ended. A stream of silence
// keeps the sink awake, so that a new stream is neither held back nor
// clipped at its start. Waits for states (the server answering, frames
// heard), never for a time. Native only: it spawns with fork and exec and
// needs the pulseaudio program (tools/setup.sh sound).
#pragma once

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for_state.h"

namespace sound_server {

namespace fs = std::filesystem;

// The format of the sink and of what is read from its monitor.
struct SinkFormat {
  uint32_t rate;
  uint32_t channels;
  uint32_t bits;  // 8 (unsigned) or 16 (signed, little-endian)
};

inline pa_sample_spec sample_format_of(const SinkFormat& f) {
  pa_sample_spec s;
  s.format = f.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
  s.rate = f.rate;
  s.channels = (uint8_t)f.channels;
  return s;
}

struct Server {
  pid_t pid = -1;
  fs::path folder;
  std::string address;  // "unix:FOLDER/native", for PULSE_SERVER
  std::string sink = "cap";
};

// Whether a client can reach the server at `address` now.
inline bool answers(const std::string& address) {
  pa_sample_spec s{PA_SAMPLE_S16LE, 44100, 2};
  int error = 0;
  pa_simple* probe = pa_simple_new(address.c_str(), "probe", PA_STREAM_RECORD, "cap.monitor",
                                   "probe", &s, nullptr, nullptr, &error);
  if (!probe) return false;
  pa_simple_free(probe);
  return true;
}

// Starts the server in `folder` with the sink "cap" in `f`'s rate and
// channels (16-bit: the sink's own samples; an 8-bit stream is widened
// exactly and read back exactly). The client side of the test keeps its
// cookie there too, not in the user's home.
inline ::testing::AssertionResult start(Server* s, const fs::path& folder, const SinkFormat& f) {
  s->folder = folder;
  fs::create_directories(folder);
  s->address = "unix:" + (folder / "native").string();
  setenv("PULSE_COOKIE", (folder / "cookie").c_str(), 1);
  std::string socket =
      "module-native-protocol-unix auth-anonymous=1 socket=" + (folder / "native").string();
  std::string other = "module-null-sink sink_name=other rate=" + std::to_string(f.rate) +
                      " channels=" + std::to_string(f.channels) + " format=s16le";
  std::string cap = "module-null-sink sink_name=cap rate=" + std::to_string(f.rate) +
                    " channels=" + std::to_string(f.channels) + " format=s16le";
  pid_t parent = getpid();
  s->pid = fork();
  if (s->pid == 0) {
    // Ends with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    std::string log = (folder / "server.log").string();
    freopen(log.c_str(), "w", stderr);
    freopen("/dev/null", "w", stdout);
    // The first sink loaded is the default: "other", so that PULSE_SINK is
    // what brings a stream to "cap".
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
           "--use-pid-file=no", "--disable-shm=yes", "-L", socket.c_str(), "-L", other.c_str(),
           "-L", cap.c_str(), (char*)nullptr);
    _exit(127);
  }
  if (s->pid < 0) return ::testing::AssertionFailure() << "cannot fork the server";
  std::string address = s->address;
  pid_t pid = s->pid;
  bool exited = false;
  ::testing::AssertionResult ready =
      wait_state::wait_for("the sound server answering at " + address, [&] {
        exited = waitpid(pid, nullptr, WNOHANG) == pid;
        return exited || answers(address);
      });
  if (exited) {
    s->pid = -1;
    std::ifstream log(folder / "server.log");
    return ::testing::AssertionFailure()
           << "the sound server ended before it answered (is pulseaudio installed? "
              "tools/setup.sh sound); its log:\n"
           << std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  return ready;
}

// Ends the server (SIGKILL: as a crash would) and waits for it.
inline void kill_server(Server* s) {
  if (s->pid <= 0) return;
  kill(s->pid, SIGKILL);
  waitpid(s->pid, nullptr, 0);
  s->pid = -1;
}

// Stops the server as a user would, and waits for it.
inline void stop(Server* s) {
  if (s->pid <= 0) return;
  kill(s->pid, SIGTERM);
  waitpid(s->pid, nullptr, 0);
  s->pid = -1;
}

// What the sink's monitor gave, read by a thread of its own.
struct Monitor {
  std::thread thread;
  std::atomic<int> stop{0};  // test: stop once `more` frames have come after this is set
  uint64_t more = 0;
  std::mutex lock;  // over `bytes`
  std::vector<uint8_t> bytes;
  std::atomic<uint64_t> frames{0};
  std::atomic<int> failed{0};  // the server went away
  uint32_t frame_bytes = 0;
  uint32_t rate = 0;
};

inline void read_monitor(Monitor* m, pa_simple* in) {
  std::vector<uint8_t> chunk(m->frame_bytes * 256);
  uint64_t until = UINT64_MAX;
  for (;;) {
    int error = 0;
    if (pa_simple_read(in, chunk.data(), chunk.size(), &error) < 0) {
      m->failed.store(1);
      break;
    }
    {
      std::lock_guard<std::mutex> hold(m->lock);
      m->bytes.insert(m->bytes.end(), chunk.begin(), chunk.end());
    }
    uint64_t now = m->frames.fetch_add(256) + 256;
    // The tail counts from what the sink had played when told, not from
    // what this thread has read: a thread that a loaded machine held back
    // has the server still holding frames played before the stop.
    if (m->stop.load() && until == UINT64_MAX) {
      pa_usec_t behind = pa_simple_get_latency(in, &error);
      uint64_t held = behind == (pa_usec_t)-1 ? 0 : behind * m->rate / 1000000;
      until = now + held + m->more;
    }
    if (now >= until) break;
  }
  pa_simple_free(in);
}

// Starts recording the monitor of `sink` in `f`: 10 ms fragments, so that
// what is played reaches the test at once.
inline ::testing::AssertionResult start_monitor(Monitor* m, const Server& s, const SinkFormat& f) {
  pa_sample_spec sample_format = sample_format_of(f);
  m->frame_bytes = (uint32_t)pa_frame_size(&sample_format);
  m->rate = f.rate;
  pa_buffer_attr attr{(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1,
                      (uint32_t)pa_usec_to_bytes(10000, &sample_format)};
  int error = 0;
  std::string source = s.sink + ".monitor";
  pa_simple* in = pa_simple_new(s.address.c_str(), "monitor", PA_STREAM_RECORD, source.c_str(),
                                "monitor", &sample_format, nullptr, &attr, &error);
  if (!in)
    return ::testing::AssertionFailure() << "cannot record the monitor: " << pa_strerror(error);
  m->thread = std::thread(read_monitor, m, in);
  return ::testing::AssertionSuccess();
}

// Stops the monitor once it has read what the sink had played by now and
// `more_frames` past it (the tail of what was played), or at once when the
// server is gone; what it read.
inline std::vector<uint8_t> end_monitor(Monitor* m, uint64_t more_frames) {
  m->more = more_frames;
  m->stop.store(1);
  if (m->thread.joinable()) m->thread.join();
  std::lock_guard<std::mutex> hold(m->lock);
  return m->bytes;
}

// A stream of silence on the sink from now until the server goes or `stop`.
struct Keeper {
  std::thread thread;
  std::atomic<int> stop{0};
};

inline ::testing::AssertionResult start_keeper(Keeper* k, const Server& s, const SinkFormat& f) {
  pa_sample_spec sample_format = sample_format_of(f);
  pa_buffer_attr attr{(uint32_t)-1, (uint32_t)pa_usec_to_bytes(20000, &sample_format), (uint32_t)-1,
                      (uint32_t)-1, (uint32_t)-1};
  int error = 0;
  pa_simple* out = pa_simple_new(s.address.c_str(), "keeper", PA_STREAM_PLAYBACK, s.sink.c_str(),
                                 "silence", &sample_format, nullptr, &attr, &error);
  if (!out) return ::testing::AssertionFailure() << "cannot play silence: " << pa_strerror(error);
  std::vector<uint8_t> block(pa_usec_to_bytes(5000, &sample_format), f.bits == 8 ? 0x80 : 0);
  k->thread = std::thread([k, out, silence = std::move(block)] {
    int e = 0;
    while (!k->stop.load() && pa_simple_write(out, silence.data(), silence.size(), &e) == 0) {
    }
    pa_simple_free(out);
  });
  return ::testing::AssertionSuccess();
}

inline void end_keeper(Keeper* k) {
  k->stop.store(1);
  if (k->thread.joinable()) k->thread.join();
}

}  // namespace sound_server
