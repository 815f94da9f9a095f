#!/usr/bin/env python3
"""zrn-host's render with --speed max against sox doing the same job.

Two jobs, each done by both programs in turn, round by round, in one run:
  synth    60 s of a 440 Hz sine, 44.1 kHz 16-bit stereo, into a WAV file
           zrn-host record --speed max --source sine:440 ...
           sox -n -r 44100 -b 16 -c 2 OUT synth 60 sine 440
  convert  a 60 s 48 kHz 16-bit stereo file to 44.1 kHz
           zrn-host record --speed max --source IN48.wav --rate 44100 ...
           sox IN48.wav -r 44100 -b 16 OUT
Each time is the wall time of the whole process (load, open, work, close).
The figure is zrn-host's time over sox's, per round (both ran within the same
few seconds), as the median of the rounds with the lowest and highest;
above 1 zrn-host is slower. The sine and the resampler differ between the two
programs (sox's own synth and rate effect, zrn-host's built-in sine and
libsoxr), so the bytes differ too: only the time compares.

usage: render_vs_sox.py ZRN_HOST FOLDER [ROUNDS]
"""
import os
import shutil
import statistics
import sys

from render_speed import run_timed

SECONDS = 60


def timed(args):
    return run_timed(args, "render_vs_sox")[0]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool, folder = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    if not shutil.which("sox"):
        print("\nRender against sox: sox is not installed; no rows")
        return
    os.makedirs(folder, exist_ok=True)
    in48 = os.path.join(folder, "in48.wav")
    out_z = os.path.join(folder, "render_zrn.wav")
    out_s = os.path.join(folder, "render_sox.wav")
    timed(["sox", "-n", "-r", "48000", "-b", "16", "-c", "2", in48, "synth", str(SECONDS),
           "sine", "440"])
    common = ["record", "--out", out_z, "--force", "--speed", "max", "--seconds", str(SECONDS),
              "--rate", "44100", "--bits", "16", "--channels", "2"]
    jobs = [
        ("synth 60 s, 44.1 kHz 16-bit stereo",
         [tool] + common + ["--source", "sine:440"],
         ["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", out_s, "synth", str(SECONDS),
          "sine", "440"]),
        ("convert 60 s 48 kHz to 44.1 kHz",
         [tool] + common + ["--source", in48],
         ["sox", in48, "-r", "44100", "-b", "16", out_s]),
    ]
    results = []
    for _ in range(rounds):
        for i, (_, zrn, sox) in enumerate(jobs):
            if len(results) <= i:
                results.append(([], [], []))
            z = timed(zrn)
            s = timed(sox)
            results[i][0].append(z)
            results[i][1].append(s)
            results[i][2].append(z / s)
    for path in (in48, out_z, out_s):
        if os.path.exists(path):
            os.remove(path)
    print()
    print("Render against sox: the same job by zrn-host record --speed max and by sox, in turn, "
          "%d rounds" % rounds)
    print("  wall seconds of each whole process (median); zrn-host / sox per round: median "
          "[lowest, highest]")
    print("  %-38s %9s %9s %24s" % ("job", "zrn-host", "sox", "zrn-host / sox"))
    for (name, _, _), (z, s, r) in zip(jobs, results):
        text = "%.2f [%.2f, %.2f]" % (statistics.median(r), min(r), max(r))
        print("  %-38s %9.2f %9.2f %24s" % (name, statistics.median(z), statistics.median(s), text))


if __name__ == "__main__":
    main()
