#!/usr/bin/env python3
"""zrn-host's render of 8 drivers at once against 8 ffmpeg processes at once.

One job, done by both sides in turn, round by round, in one run:
  zrn-host record --drivers 8 --seconds 60 --speed max --source sine:440
           (44.1 kHz 16-bit stereo: 8 files of the same 60 s sine)
  8 x      ffmpeg -f lavfi -i sine=f=440:r=44100:d=60 -ac 2 -c:a pcm_s16le OUT
           (started together; the time is until the last has ended)
Each time is wall time from the start to the end of every process (load,
open, work, close; zrn-host's report included). The figure is zrn-host's time
over the peers' per round, as the median of the rounds with p10 and p90;
above 1 zrn-host is slower. The load average at the start and the end is
shown, since the machine may be shared. With CPUS, both sides run pinned to
those processors (taskset -c CPUS). The two sines differ, so the bytes do
too: only the time compares.

usage: drivers_vs_ffmpeg.py ZRN_HOST FOLDER [ROUNDS] [CPUS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

DRIVERS = 8
SECONDS = 60


def pinned(args, cpus):
    return (["taskset", "-c", cpus] if cpus else []) + args


def run_all(commands):
    """Starts every command at once; the wall seconds until the last has ended."""
    start = time.perf_counter()
    procs = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for c in commands]
    for p, c in zip(procs, commands):
        _, err = p.communicate()
        if p.returncode != 0:
            sys.exit("drivers_vs_ffmpeg: %s exited %d: %s" % (" ".join(c), p.returncode,
                                                             err.decode().strip()))
    return time.perf_counter() - start


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * (len(ordered) - 1) + 0.5))]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool, folder = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    cpus = sys.argv[4] if len(sys.argv) > 4 else ""
    if not shutil.which("ffmpeg"):
        print("\n8 drivers against 8 ffmpeg processes: ffmpeg is not installed; no rows")
        return
    os.makedirs(folder, exist_ok=True)
    out_z = os.path.join(folder, "drivers.wav")
    zrn = pinned([tool, "record", "--out", out_z, "--force", "--speed", "max", "--seconds",
                  str(SECONDS), "--rate", "44100", "--bits", "16", "--channels", "2",
                  "--drivers", str(DRIVERS), "--source", "sine:440"], cpus)
    peers = [pinned(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "sine=f=440:r=44100:d=%d" % SECONDS, "-ac", "2", "-c:a", "pcm_s16le",
                     os.path.join(folder, "peer%d.wav" % i)], cpus) for i in range(DRIVERS)]
    load_before = os.getloadavg()[0]
    z_times, p_times, ratios = [], [], []
    for r in range(rounds):
        # Rounds alternate which side goes first, so neither always meets a
        # cache the other warmed.
        if r % 2 == 0:
            z, p = run_all([zrn]), run_all(peers)
        else:
            p, z = run_all(peers), run_all([zrn])
        z_times.append(z)
        p_times.append(p)
        ratios.append(z / p)
    load_after = os.getloadavg()[0]
    for name in os.listdir(folder):
        if name.startswith("drivers") or name.startswith("peer"):
            os.remove(os.path.join(folder, name))
    print()
    print("8 drivers at once against 8 ffmpeg processes at once, %d rounds alternating%s"
          % (rounds, ", pinned to CPUs " + cpus if cpus else ""))
    print("  wall seconds (median); zrn-host / 8 ffmpeg per round: median [p10, p90]; "
          "load %.1f -> %.1f" % (load_before, load_after))
    print("  %-38s %9s %9s %24s" % ("job", "zrn-host", "8 ffmpeg", "zrn-host / 8 ffmpeg"))
    text = "%.2f [%.2f, %.2f]" % (statistics.median(ratios), percentile(ratios, 0.1),
                                  percentile(ratios, 0.9))
    print("  %-38s %9.2f %9.2f %24s" % ("60 s sine, 8 drivers, 44.1 kHz 16-bit st",
                                        statistics.median(z_times), statistics.median(p_times),
                                        text))


if __name__ == "__main__":
    main()
