#!/usr/bin/env python3
"""zrn-host's renders and joins against the programs a user would pick for the job.

Each row is one job, done by zrn-host and by each peer in turn, round by round,
in one run; every time is the wall time of the whole process (load, open,
work, close). A row's figure for a peer is zrn-host's time over the peer's,
per round (both ran within the same few seconds), as the median of the rounds
with the lowest and highest; below 1 zrn-host is faster. Each row also gives
the load average (1 min) before its first and after its last round. Where
the cores are given, every process runs pinned to them (taskset).

The peers do the same work, not the same arithmetic:
  sox     rate and channels as input options (`sox -D -r R -c C -n ...`), so
          that it synthesises at the output's rate and channel count, and no
          dither (-D); its resampler at its default quality (-h, 20 bits)
  ffmpeg  lavfi's sine and anoisesrc (mono, made stereo by -ac 2); libsoxr
          at 20 bits for the rate change (aresample=resampler=soxr)
  C loop  bench/sine_loop.c: one sin() a frame and 1 MiB writes, the floor
A join syncs its output and reads it back before it names it; sox does
neither. So the WAV join also runs against sox followed by `sync` of its
file, and against the floor of what any synced join does: `cat` of the
parts' bytes into one file and its `sync` (no parsing, no read-back).
A peer whose program is missing is left out of its rows. The bytes differ
between programs (their sines, noises and resamplers): only times compare,
and for FLAC the sizes.

usage: render_vs_peers.py ZRN_HOST SINE_LOOP FOLDER [ROUNDS] [CORES] [ROWS]
ROWS: only the rows whose name holds it (as "join").
"""
import os
import shutil
import statistics
import subprocess
import sys

from render_speed import run_timed


def machine():
    """The processor as the system reports it: lscpu's model and cores, cpuid's
    vendor, family and model (through /proc/cpuinfo), its vector extensions."""
    info = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            if ":" in line:
                k, v = line.split(":", 1)
                info.setdefault(k.strip(), v.strip())
    flags = info.get("flags", "").split()
    vectors = [x for x in ("sse2", "avx", "avx2", "avx512f", "avx512bw") if x in flags]
    return "%s \"%s\", family %s, model %s, %d cores online; %s" % (
        info.get("vendor_id", "?"), info.get("model name", "?"), info.get("cpu family", "?"),
        info.get("model", "?"), os.cpu_count(), " ".join(vectors))


def load():
    return os.getloadavg()[0]


class Row:
    """A job: zrn-host's command and each peer's, every one run in turn.
    A peer given as a list of commands runs them all at once and waits for
    them all (as a host mixes several drivers)."""

    def __init__(self, name, zrn, peers, sizes=None):
        self.name, self.zrn, self.peers, self.sizes = name, zrn, peers, sizes
        self.times = {"zrn-host": []}
        self.ratios = {p: [] for p in peers}
        for p in peers:
            self.times[p] = []
        self.load = [None, None]
        self.size = {}


def timed(args, pin):
    """Wall seconds of one command, or of several run at once."""
    if args and isinstance(args[0], list):
        import time
        start = time.perf_counter()
        procs = [subprocess.Popen(pin + a, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for a in args]
        for p, a in zip(procs, args):
            if p.wait() != 0:
                sys.exit("render_vs_peers: %s failed" % " ".join(a))
        return time.perf_counter() - start
    return run_timed(pin + args, "render_vs_peers")[0]


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    tool, sine_loop, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    pin = ["taskset", "-c", sys.argv[5]] if len(sys.argv) > 5 else []
    os.makedirs(folder, exist_ok=True)
    only = sys.argv[6] if len(sys.argv) > 6 else ""
    have = {p: shutil.which(p) is not None for p in ("sox", "ffmpeg")}
    have["sox+sync"] = have["sox"]
    have["cat+sync"] = True
    have["C loop"] = os.path.exists(sine_loop)
    at = lambda name: os.path.join(folder, name)
    out_z, out_p = at("zrn.wav"), at("peer.wav")
    zrn = [tool, "record", "--out", out_z, "--force", "--speed", "max", "--quiet"]
    ff = ["ffmpeg", "-loglevel", "error", "-y"]

    def sine_row(seconds, rate, bits, channels):
        ff_codec = "pcm_s16le" if bits == 16 else "pcm_u8"
        return Row("sine 440 Hz %d s, %g kHz %d-bit %s" % (
            seconds, rate / 1000, bits, "stereo" if channels == 2 else "mono"),
            zrn + ["--seconds", str(seconds), "--rate", str(rate), "--bits", str(bits),
                   "--channels", str(channels), "--source", "sine:440"],
            {"sox": ["sox", "-D", "-r", str(rate), "-c", str(channels), "-n", "-b", str(bits),
                     out_p, "synth", str(seconds), "sine", "440"],
             "ffmpeg": ff + ["-f", "lavfi", "-i", "sine=f=440:r=%d:d=%d" % (rate, seconds),
                             "-ac", str(channels), "-c:a", ff_codec, out_p],
             "C loop": [sine_loop, str(seconds), str(rate), str(channels), str(bits), out_p]})

    in48 = at("in48.wav")
    rows = [
        sine_row(60, 44100, 16, 2),
        sine_row(600, 44100, 16, 2),
        sine_row(60, 11025, 8, 1),
        Row("noise 60 s, 44.1 kHz 16-bit stereo",
            zrn + ["--seconds", "60", "--rate", "44100", "--bits", "16", "--channels", "2",
                   "--source", "noise"],
            {"sox": ["sox", "-D", "-r", "44100", "-c", "2", "-n", "-b", "16", out_p, "synth",
                     "60", "whitenoise"],
             "ffmpeg": ff + ["-f", "lavfi", "-i", "anoisesrc=r=44100:d=60:c=white", "-ac", "2",
                             "-c:a", "pcm_s16le", out_p]}),
        Row("48 kHz to 44.1 kHz, 60 s 16-bit stereo",
            zrn + ["--rate", "44100", "--source", in48],
            {"sox": ["sox", "-D", in48, "-r", "44100", "-b", "16", out_p],
             "ffmpeg": ff + ["-i", in48, "-af", "aresample=resampler=soxr:precision=20",
                             "-ar", "44100", "-c:a", "pcm_s16le", out_p]}),
        # Rows of several drivers: a peer given as a list of commands runs
        # them all at once.
        Row("sine 440 Hz 60 s, 8 drivers, 44.1 kHz 16-bit stereo",
            zrn + ["--seconds", "60", "--rate", "44100", "--bits", "16", "--channels", "2",
                   "--drivers", "8", "--source", "sine:440"],
            {"ffmpeg": [ff + ["-f", "lavfi", "-i", "sine=f=440:r=44100:d=60", "-ac", "2",
                              "-c:a", "pcm_s16le", at("peer%d.wav" % i)] for i in range(8)]}),
    ]
    parts = [at("part.%03d.wav" % (i + 1)) for i in range(10)]
    listing = at("parts.txt")
    join_rows = [
        Row("join ten 60 s parts to WAV",
            [tool, "join"] + parts + ["--out", at("joined.wav"), "--force", "--quiet"],
            {"sox": ["sox"] + parts + [at("sox.wav")],
             "sox+sync": ["sh", "-c", 'out=$1; shift; sox "$@" "$out" && sync "$out"', "sh",
                          at("sox_synced.wav")] + parts,
             "cat+sync": ["sh", "-c", 'out=$1; shift; cat "$@" >"$out" && sync "$out"', "sh",
                          at("cat.wav")] + parts}),
        Row("join ten 60 s parts to FLAC",
            [tool, "join"] + parts + ["--out", at("joined.flac"), "--force", "--quiet"],
            {"ffmpeg": ff + ["-f", "concat", "-safe", "0", "-i", listing, "-c:a", "flac",
                             at("ffmpeg.flac")],
             "sox": ["sox"] + parts + [at("sox.flac")]},
            sizes={"zrn-host": at("joined.flac"), "ffmpeg": at("ffmpeg.flac"),
                   "sox": at("sox.flac")}),
    ]
    if have["sox"]:
        timed(["sox", "-D", "-r", "48000", "-c", "2", "-n", "-b", "16", in48, "synth", "60",
               "sine", "440"], [])
    timed([tool, "record", "--out", at("part.wav"), "--force", "--speed", "max", "--quiet",
           "--seconds", "600", "--split", "60", "--rate", "44100", "--source", "sine:440"], [])
    with open(listing, "w") as f:
        for p in parts:
            f.write("file '%s'\n" % os.path.abspath(p))
    rows = [r for r in rows if r.name.startswith("48") is False or have["sox"]] + join_rows
    rows = [r for r in rows if only in r.name]
    for r in rows:
        r.peers = {p: c for p, c in r.peers.items() if have[p]}
        r.ratios = {p: [] for p in r.peers}
        r.load[0] = load()
        for _ in range(rounds):
            z = timed(r.zrn, pin)
            r.times["zrn-host"].append(z)
            for p, cmd in r.peers.items():
                t = timed(cmd, pin)
                r.times[p].append(t)
                r.ratios[p].append(z / t)
        r.load[1] = load()
        if r.sizes:
            r.size = {p: os.path.getsize(f) for p, f in r.sizes.items() if os.path.exists(f)}
    for path in os.listdir(folder):
        if path.endswith((".wav", ".flac", ".txt")):
            os.remove(at(path))
    print()
    print("Renders and joins against their peers, %d rounds, each row's programs in turn%s" %
          (rounds, ", pinned to cores " + sys.argv[5] if pin else ""))
    print("  machine: " + machine())
    print("  wall seconds of each whole process (median); zrn-host / peer per round: median "
          "[lowest, highest]; load before, after")
    for r in rows:
        print("  %s: zrn-host %.2f s; load %.1f, %.1f" % (
            r.name, statistics.median(r.times["zrn-host"]), r.load[0], r.load[1]))
        for p, ratios in r.ratios.items():
            size = ""
            if r.size.get(p) and r.size.get("zrn-host"):
                size = "; size %d bytes, zrn-host's / its %.3f" % (r.size[p],
                                                                 r.size["zrn-host"] / r.size[p])
            print("    %-8s %6.2f s   zrn-host / %-8s %.2f [%.2f, %.2f]%s" % (
                p, statistics.median(r.times[p]), p, statistics.median(ratios), min(ratios),
                max(ratios), size))
        if r.size.get("zrn-host"):
            print("    zrn-host's file %d bytes" % r.size["zrn-host"])


if __name__ == "__main__":
    main()
