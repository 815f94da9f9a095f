// How the mix is paced when it plays: the stand-in host's mixer playing
// through a sound-server stream per driver (ZrnPlay), the filter recording
// into real files, next to the same mix paced by the host's own sleep (its
// clock without a device), phase for phase in turn: one driver playing, one
// driver sleeping, eight playing, eight sleeping. For each phase: the
// intervals between driver 0's passes on CLOCK_MONOTONIC, the drift of the
// pass times against that clock (a straight line fitted through them past
// the first second, in parts per million of the pass's length), the
// filter's per-call time (premix and postmix of one pass, every driver) at
// its median and tail, the underruns the server counted, and the frames the
// files lack (drops; there must be none at the device's pace).
//
// Plays to $PULSE_SERVER when it is set; otherwise starts a private
// PulseAudio with a null sink (tools/setup.sh sound) in a temporary folder
// and stops it at the end.
//   play_pacing [--seconds S] [--queue-ms MS] [--json FILE]
// S per phase, default 10 (60 for the drift figure); MS what each stream
// queues, default the host's four passes (ZrnPlay.queue_ms).
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cpu_info.h"

namespace {

const int32_t k_rate = 48000;
const uint32_t k_pass_frames = 480;  // 10 ms, a card's period
const uint32_t k_build_bytes = k_pass_frames * 2 * 4;
const uint32_t k_most_drivers = 8;
uint32_t g_queue_ms = 0;  // ZrnPlay.queue_ms for every playing phase

// Filled by the timing wrappers on the mixer thread; read after the join.
FltPremixProcessFn g_real_premix;
FltPostmixProcessFn g_real_postmix;
CaptureDriver* g_first;           // driver 0's record: its premix times the passes
std::vector<uint64_t> g_pass_ns;  // driver 0's passes, when each began
std::vector<uint32_t> g_call_ns;  // premix + postmix of each pass, every driver
uint64_t g_premix_ns;             // the pass in progress: its premix's time

void ZRN_CALL timed_premix(CaptureDriver* d) {
  uint64_t t0 = bench_now_ns();
  g_real_premix(d);
  uint64_t t1 = bench_now_ns();
  if (d == g_first) g_pass_ns.push_back(t0);
  g_premix_ns = t1 - t0;
}

void ZRN_CALL timed_postmix(CaptureDriver* d) {
  uint64_t t0 = bench_now_ns();
  g_real_postmix(d);
  uint64_t t1 = bench_now_ns();
  g_call_ns.push_back((uint32_t)(g_premix_ns + (t1 - t0)));
}

struct Phase {
  uint32_t drivers;
  bool play;
  // Results.
  double interval_mean_ms = 0, interval_sd_ms = 0, interval_p1_ms = 0, interval_p99_ms = 0,
         interval_max_ms = 0;
  double drift_ppm = 0;
  double call_p50_us = 0, call_p99_us = 0, call_p999_us = 0, call_max_us = 0;
  int64_t underruns = -1;  // -1: not counted
  uint64_t dropped = 0;    // frames mixed that no file holds
  double latency_ms = 0;
  bool ok = false;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

// The slope of the pass times against their index, past the first second,
// over the pass's nominal length, less one: the mix's clock against
// CLOCK_MONOTONIC, in parts per million.
double drift_ppm(const std::vector<uint64_t>& t) {
  size_t skip = (size_t)(k_rate / k_pass_frames);
  if (t.size() < skip + 100) return NAN;
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t k = skip; k < t.size(); k++) {
    double x = (double)(k - skip), y = (double)(t[k] - t[skip]) / 1e9;
    n++;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  double pass = (double)k_pass_frames / k_rate;
  return (slope / pass - 1.0) * 1e6;
}

void run_phase(const ZrnFilter* filter, double seconds, Phase* p) {
  std::vector<ZrnDriver*> drivers;
  std::vector<CaptureDriver*> records;
  std::vector<std::string> paths;
  p->ok = true;
  for (uint32_t i = 0; i < p->drivers; i++) {
    drivers.push_back(zrn_driver_create(k_rate, FORMAT_16BIT | FORMAT_STEREO, k_build_bytes));
    paths.push_back(bench_scratch_path("play_pacing_" + std::to_string(i) + ".wav"));
    std::filesystem::remove(paths.back());
    records.push_back(bench_open(filter, drivers.back(), paths.back()));
    if (!records.back()) p->ok = false;
  }
  uint64_t frames = (uint64_t)(seconds * k_rate);
  size_t passes = (size_t)(frames / k_pass_frames) + 16;
  g_pass_ns.clear();
  g_pass_ns.reserve(passes);
  g_call_ns.clear();
  g_call_ns.reserve(passes * p->drivers);
  g_first = records[0];
  ZrnFilter timed = *filter;
  timed.premix_process = timed_premix;
  timed.postmix_process = timed_postmix;
  ZrnSignal noise{};
  noise.kind = ZRN_SIGNAL_NOISE;
  noise.gain = 0.1;  // quiet, should someone listen
  noise.seed = 7;
  noise.rate = k_rate;
  ZrnMixConfig config{};
  config.source = zrn_signal_source;
  config.source_context = &noise;
  config.speed = 1;
  config.frames = frames;
  config.play.on = p->play ? 1 : 0;
  config.play.name = "play_pacing";
  config.play.queue_ms = g_queue_ms;
  ZrnMixer* mixer =
      p->ok ? zrn_mixer_start(&timed, drivers.data(), records.data(), p->drivers, &config)
            : nullptr;
  if (!mixer) {
    fprintf(stderr, "play_pacing: the mix did not start: %s\n", zrn_host_error());
    p->ok = false;
  } else {
    while (!zrn_mixer_wait(mixer, 200)) {
    }
    p->underruns = 0;
    p->latency_ms = 0;
    for (uint32_t i = 0; p->play && i < p->drivers; i++) {
      ZrnPlayState s;
      if (!zrn_mixer_play_state(mixer, i, &s)) continue;
      if (s.failed) {
        fprintf(stderr, "play_pacing: playback stopped: %s\n", s.failure);
        p->ok = false;
      }
      p->underruns = s.underruns < 0 || p->underruns < 0 ? -1 : p->underruns + s.underruns;
      p->latency_ms = std::max(p->latency_ms, s.latency_us / 1000.0);
    }
    if (!p->play) p->underruns = -1;
    uint64_t mixed = zrn_mixer_samples(mixer, 0) / 2;
    zrn_mixer_join(mixer);
    p->dropped = 0;
    for (uint32_t i = 0; i < p->drivers; i++) {
      filter->close_driver(records[i]);
      records[i] = nullptr;
      int64_t held = bench_file_frames(paths[i]);
      p->dropped += held < 0 ? mixed : mixed - std::min<uint64_t>(mixed, (uint64_t)held);
    }
  }
  for (uint32_t i = 0; i < p->drivers; i++) {
    if (records[i]) filter->close_driver(records[i]);
    zrn_driver_destroy(drivers[i]);
    std::filesystem::remove(paths[i]);
  }
  std::vector<double> intervals;
  for (size_t k = 1; k < g_pass_ns.size(); k++)
    intervals.push_back((double)(g_pass_ns[k] - g_pass_ns[k - 1]) / 1e6);
  // The first second fills the device's queue at once; past it the pace is the device's.
  size_t skip = std::min(intervals.size(), (size_t)(k_rate / k_pass_frames));
  intervals.erase(intervals.begin(), intervals.begin() + (long)skip);
  double sum = 0, sq = 0;
  for (double v : intervals) sum += v;
  double mean = intervals.empty() ? 0 : sum / (double)intervals.size();
  for (double v : intervals) sq += (v - mean) * (v - mean);
  p->interval_mean_ms = mean;
  p->interval_sd_ms = intervals.size() > 1 ? sqrt(sq / (double)(intervals.size() - 1)) : 0;
  p->interval_p1_ms = percentile(intervals, 0.01);
  p->interval_p99_ms = percentile(intervals, 0.99);
  p->interval_max_ms =
      intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end());
  p->drift_ppm = drift_ppm(g_pass_ns);
  std::vector<double> calls(g_call_ns.begin(), g_call_ns.end());
  for (double& c : calls) c /= 1000.0;
  p->call_p50_us = percentile(calls, 0.5);
  p->call_p99_us = percentile(calls, 0.99);
  p->call_p999_us = percentile(calls, 0.999);
  p->call_max_us = calls.empty() ? 0 : *std::max_element(calls.begin(), calls.end());
}

// A private server, as the tests start theirs; its pid, or -1.
pid_t start_server(const std::string& folder) {
  std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + folder + "/native";
  std::string sink = "module-null-sink sink_name=bench rate=48000 channels=2 format=s16le";
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen((folder + "/server.log").c_str(), "w", stderr);
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
           "--use-pid-file=no", "-L", socket.c_str(), "-L", sink.c_str(), (char*)nullptr);
    _exit(127);
  }
  if (pid < 0) return -1;
  setenv("PULSE_SERVER", ("unix:" + folder + "/native").c_str(), 1);
  setenv("PULSE_COOKIE", (folder + "/cookie").c_str(), 1);
  // Ready once a probe reaches it; a server that died says so by its exit.
  for (;;) {
    ZrnPlayState probe;
    if (zrn_play_probe(&probe)) return pid;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  const char* json_path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--queue-ms") && i + 1 < argc)
      g_queue_ms = (uint32_t)atoi(argv[++i]);
    else if (!strcmp(argv[i], "--json") && i + 1 < argc)
      json_path = argv[++i];
    else {
      fprintf(stderr, "usage: play_pacing [--seconds S] [--queue-ms MS] [--json FILE]\n");
      return 2;
    }
  }
  if (!(seconds >= 2)) {
    fprintf(stderr, "play_pacing: --seconds must be at least 2\n");
    return 2;
  }
  const ZrnFilter* filter = bench_filter();
  if (!filter) return 1;
  g_real_premix = filter->premix_process;
  g_real_postmix = filter->postmix_process;
  pid_t server = -1;
  std::string folder;
  if (!getenv("PULSE_SERVER")) {
    char name[] = "/tmp/play_pacing_XXXXXX";
    if (!mkdtemp(name)) return 1;
    folder = name;
    server = start_server(folder);
    if (server < 0) {
      fprintf(stderr, "play_pacing: cannot start a private PulseAudio (tools/setup.sh sound)\n");
      return 1;
    }
  }
  ZrnPlayState where;
  zrn_play_probe(&where);
  CpuInfo cpu = cpu_info();
  printf(
      "\nPacing while playing (play_pacing, %.0f s a phase, %d Hz 16-bit stereo, 10 ms passes, %s "
      "queued)\n",
      seconds, k_rate, g_queue_ms ? (std::to_string(g_queue_ms) + " ms").c_str() : "4 passes");
  printf("machine: %s (family %u model %u)%s%s; device: %s on %s\n", cpu.brand.c_str(), cpu.family,
         cpu.model, cpu.hypervisor.empty() ? "" : ", under ", cpu.hypervisor.c_str(), where.device,
         where.server);
  std::vector<Phase> phases(4);
  for (size_t k = 0; k < phases.size(); k++) {
    phases[k].drivers = k < 2 ? 1 : k_most_drivers;
    phases[k].play = k % 2 == 0;
  }
  for (Phase& p : phases) run_phase(filter, seconds, &p);
  printf("%-22s %9s %8s %8s %8s %8s %10s %8s %8s %8s %8s %8s %7s %8s\n", "phase", "int mean",
         "int sd", "int p1", "int p99", "int max", "drift ppm", "call p50", "p99", "p99.9", "max",
         "latency", "xruns", "dropped");
  printf("%-22s %9s %8s %8s %8s %8s %10s %8s %8s %8s %8s %8s %7s %8s\n", "", "ms", "ms", "ms", "ms",
         "ms", "", "us", "us", "us", "us", "ms", "", "frames");
  for (const Phase& p : phases) {
    std::string name = std::to_string(p.drivers) + (p.drivers == 1 ? " driver, " : " drivers, ") +
                       (p.play ? "playing" : "sleep-paced");
    std::string xruns = p.underruns < 0 ? "-" : std::to_string(p.underruns);
    printf("%-22s %9.3f %8.3f %8.3f %8.3f %8.3f %10.1f %8.1f %8.1f %8.1f %8.1f %8.1f %7s %8llu%s\n",
           name.c_str(), p.interval_mean_ms, p.interval_sd_ms, p.interval_p1_ms, p.interval_p99_ms,
           p.interval_max_ms, p.drift_ppm, p.call_p50_us, p.call_p99_us, p.call_p999_us,
           p.call_max_us, p.latency_ms, xruns.c_str(), (unsigned long long)p.dropped,
           p.ok ? "" : "  (FAILED)");
  }
  for (size_t k = 0; k + 1 < phases.size(); k += 2)
    printf(
        "per-call p99.9, playing over sleep-paced, %u driver(s): %.2f\n", phases[k].drivers,
        phases[k + 1].call_p999_us > 0 ? phases[k].call_p999_us / phases[k + 1].call_p999_us : 0.0);
  if (json_path) {
    FILE* f = fopen(json_path, "w");
    if (f) {
      fprintf(f, "{\"seconds\": %g, \"device\": \"%s\", \"phases\": [", seconds, where.device);
      for (size_t k = 0; k < phases.size(); k++) {
        const Phase& p = phases[k];
        fprintf(f,
                "%s{\"drivers\": %u, \"playing\": %s, \"interval_mean_ms\": %.4f, "
                "\"interval_sd_ms\": %.4f, \"interval_p1_ms\": %.4f, \"interval_p99_ms\": %.4f, "
                "\"interval_max_ms\": %.4f, \"drift_ppm\": %.2f, \"call_p50_us\": %.2f, "
                "\"call_p99_us\": %.2f, \"call_p999_us\": %.2f, \"call_max_us\": %.2f, "
                "\"latency_ms\": %.1f, \"underruns\": %lld, \"dropped_frames\": %llu, "
                "\"ok\": %s}",
                k ? ", " : "", p.drivers, p.play ? "true" : "false", p.interval_mean_ms,
                p.interval_sd_ms, p.interval_p1_ms, p.interval_p99_ms, p.interval_max_ms,
                isnan(p.drift_ppm) ? 0.0 : p.drift_ppm, p.call_p50_us, p.call_p99_us,
                p.call_p999_us, p.call_max_us, p.latency_ms, (long long)p.underruns,
                (unsigned long long)p.dropped, p.ok ? "true" : "false");
      }
      fprintf(f, "]}\n");
      fclose(f);
    }
  }
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(folder);
  }
  bool ok = true;
  for (const Phase& p : phases) ok &= p.ok && p.dropped == 0;
  return ok ? 0 : 1;
}
