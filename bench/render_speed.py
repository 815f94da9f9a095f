#!/usr/bin/env python3
"""Drop-free render speed of `zrn-host record --speed max`, per format.

Each row records 60 s of a sine at 44100 Hz through the real filter as fast
as the files take it, and divides the audio's length by the run's wall time
(the whole process: load, open, mix, close, report), so the figure is a
multiple of real time. The reference is the audio's own length: real time
needs no second measurement. Runs of the formats interleave, round by round;
the row gives the median of the rounds, with the lowest and highest, and the
frames dropped over all of them (the gate's point: always 0).

usage: render_speed.py ZRN_HOST FOLDER [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import time

SECONDS = 60
RATE = 44100
ROWS = [  # name, bits, channels, drivers
    ("8-bit mono", 8, 1, 1),
    ("8-bit stereo", 8, 2, 1),
    ("16-bit mono", 16, 1, 1),
    ("16-bit stereo", 16, 2, 1),
    ("16-bit stereo", 16, 2, 8),
]


def run_timed(args, who):
    """Runs one whole process: (wall seconds, its completed run); exits when it fails."""
    start = time.perf_counter()
    done = subprocess.run(args, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s: %s exited %d: %s" % (who, " ".join(args), done.returncode,
                                           done.stderr.strip()))
    return wall, done


def record(tool, folder, bits, channels, drivers):
    """One run: (wall seconds, frames dropped over every file)."""
    out = os.path.join(folder, "render.wav")
    args = [tool, "record", "--out", out, "--force", "--speed", "max",
            "--seconds", str(SECONDS), "--rate", str(RATE), "--bits", str(bits),
            "--channels", str(channels), "--drivers", str(drivers)]
    wall, done = run_timed(args, "render_speed")
    dropped = sum(int(line.split(": ")[1]) for line in done.stdout.splitlines()
                  if line.startswith("frames_dropped: "))
    for line in done.stdout.splitlines():
        if line.startswith("file: "):
            os.remove(line[len("file: "):])
    return wall, dropped


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    os.makedirs(folder, exist_ok=True)
    speeds = [[] for _ in ROWS]
    dropped = [0 for _ in ROWS]
    for _ in range(rounds):
        for i, (_, bits, channels, drivers) in enumerate(ROWS):
            wall, lost = record(tool, folder, bits, channels, drivers)
            speeds[i].append(SECONDS / wall)
            dropped[i] += lost
    print()
    print("Drop-free render: zrn-host record --speed max, %d s at %d Hz per driver" %
          (SECONDS, RATE))
    print("  x real time = audio seconds / wall seconds of the whole run; median of %d rounds "
          "[lowest, highest]" % rounds)
    print("  %-14s %7s %24s %15s" % ("format", "drivers", "x real time", "frames dropped"))
    for i, (name, bits, channels, drivers) in enumerate(ROWS):
        s = speeds[i]
        text = "%.1f [%.1f, %.1f]" % (statistics.median(s), min(s), max(s))
        print("  %-14s %7d %24s %15d" % (name, drivers, text, dropped[i]))


if __name__ == "__main__":
    main()
