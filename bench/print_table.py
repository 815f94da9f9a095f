#!/usr/bin/env python3
"""Prints the table of ratios from one run of capture_bench.

Usage: print_table.py results.json   (capture_bench --benchmark_out=... --benchmark_out_format=json)
Each figure is the median of the repetitions where a benchmark repeats.
"""
import json
import re
import sys

SUFFIX = re.compile(r"/(min_time:[^/]*|repeats:\d+|manual_time|iterations:\d+|real_time)")


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = SUFFIX.sub("", b.get("run_name", b["name"]))
        runs[name] = b
    return data.get("context", {}), runs


def ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def verdict(ok):
    return "met" if ok else "NOT MET"


def conversion(runs, targets):
    formats = [("16m", "16-bit mono"), ("16s", "16-bit stereo"), ("8m", "8-bit mono"), ("8s", "8-bit stereo")]
    shipped = None
    for name, b in runs.items():
        if name.startswith("convert/") and b.get("label") == "shipped":
            shipped = name.split("/")[3]
    if not shipped:
        return
    print(f"Conversion: FLT_postmix_process ({shipped[len('postmix_'):]} form, chosen at load) on one block")
    print("  Msa/s = million samples per second; ref = literal rule at -O2 -fno-tree-vectorize;")
    print("  memcpy = the block's input bytes into a cached buffer; swr = libswresample S32->S16 / S32->U8")
    head = (f"  {'format':<14}{'block':>6}{'pass':>8}{'sse2':>8}{'ref':>8}{'memcpy':>8}{'swr':>8}"
            f"{'ref/pass':>11}{'pass/memcpy':>13}{'sse2/memcpy':>13}{'swr/pass':>11}")
    print(head)
    print(f"  {'':<14}{'':>6}{'Msa/s':>8}{'Msa/s':>8}{'Msa/s':>8}{'Msa/s':>8}{'Msa/s':>8}"
          f"{'(x faster)':>11}{'(time)':>13}{'(time)':>13}{'(x faster)':>11}")
    for tag, label in formats:
        for samples in (256, 2048, 16384):
            base = f"convert/{tag}/{samples}/"
            got = {m: runs.get(base + m) for m in (shipped, "postmix_sse2", "reference", "memcpy", "swresample")}
            if not got[shipped]:
                continue
            t = {m: (ns(b) if b else float("nan")) for m, b in got.items()}
            rate = {m: samples / v * 1e3 for m, v in t.items()}
            ratio_ref = t["reference"] / t[shipped]
            ratio_mem = t[shipped] / t["memcpy"]
            ratio_sse = t["postmix_sse2"] / t["memcpy"]
            ratio_swr = t["swresample"] / t[shipped]
            print(f"  {label:<14}{samples:>6}{rate[shipped]:>8.0f}{rate['postmix_sse2']:>8.0f}"
                  f"{rate['reference']:>8.0f}{rate['memcpy']:>8.0f}{rate['swresample']:>8.0f}"
                  f"{ratio_ref:>11.1f}{ratio_mem:>13.2f}{ratio_sse:>13.2f}{ratio_swr:>11.2f}")
            if samples == 2048:
                targets.append((f"{label}, 2048: time / memcpy <= 1.3", f"{ratio_mem:.2f}", ratio_mem <= 1.3))
                targets.append((f"{label}, 2048: x faster than the literal rule >= 10", f"{ratio_ref:.1f}", ratio_ref >= 10))
                if tag.startswith("16"):
                    targets.append((f"{label}, 2048: x faster than libswresample S32->S16 >= 1", f"{ratio_swr:.2f}", ratio_swr >= 1))
    print()


def flush(runs, targets):
    rows = [("flush/ring", "flush_capture_ring, full ring -> file"),
            ("flush/write", "one write(), file offset 0"),
            ("flush/write_after_header", "one write() after a 44-byte header"),
            ("flush/pieces", "32 KiB write()s, file offset 0"),
            ("flush/pieces_after_header", "32 KiB write()s after a 44-byte header")]
    have = [(n, l) for n, l in rows if n in runs]
    if not have:
        return
    print("Flush: the ring's 1 MiB - 2 bytes into a real file, same folder")
    for n, l in have:
        b = runs[n]
        print(f"  {l:<42}{ns(b) / 1e3:>9.0f} us{b.get('bytes_per_second', 0) / 1e6:>9.0f} MB/s")
    if "flush/ring" in runs and "flush/write" in runs:
        r = ns(runs["flush/write"]) / ns(runs["flush/ring"])
        print(f"  flush speed / one write() speed: {r:.2f}")
        targets.append(("flush speed / one large write() >= 0.8", f"{r:.2f}", r >= 0.8))
    print()


def mixer_wait(runs, targets):
    b = runs.get("mixer_wait")
    if not b or b.get("error_occurred"):
        return
    print("The mixer never waits: one FLT_postmix_process call, 2048 samples 16-bit stereo, ns")
    print(f"  {'':<34}{'median':>8}{'p99.9':>8}{'max':>9}{'calls':>10}")
    for tag, label in (("idle", "no writer running"), ("flushing", "12 writers flushing real files")):
        print(f"  {label:<34}{b[tag + '_p50_ns']:>8.0f}{b[tag + '_p999_ns']:>8.0f}"
              f"{b[tag + '_max_ns']:>9.0f}{b[tag + '_calls']:>10.0f}")
    r = b["flushing_p999_ns"] / b["idle_p999_ns"]
    print(f"  while timed, the writers made {b['flushing_file_writes']:.0f} file writes, "
          f"{b['flushing_written_MB']:.0f} MB in {b['flushing_timed_seconds']:.1f} s")
    print(f"  p99.9 flushing / p99.9 idle: {r:.2f}")
    targets.append(("p99.9 with writers flushing / without <= 1.5", f"{r:.2f}", r <= 1.5))
    print()


def capacity(runs, targets):
    d = runs.get("capacity/drivers")
    s = runs.get("capacity/speed")
    if d and not d.get("error_occurred"):
        n = d["drivers_realtime"]
        bad = d["first_failing"]
        print("Capacity: 48 kHz 16-bit stereo through the stand-in host, 8 s recordings")
        tail = f"first count that failed: {bad:.0f}" if bad else f"none failed up to the ceiling of {d['ceiling']:.0f}"
        print(f"  drivers recording in real time, nothing dropped: {n:.0f} ({tail})")
        print(f"  at {n:.0f} drivers: fullest ring {d['peak_ring_fill'] * 100:.1f} % of 1 MiB, "
              f"mixer {d['late_seconds']:+.2f} s against the clock")
        targets.append(("drivers in real time, nothing dropped >= 64", f"{n:.0f}", n >= 64))
    if s and not s.get("error_occurred"):
        bad = f"{s['speed_dropped']:.2f}x drops" if s["speed_dropped"] else "none dropped up to 64x"
        print(f"  one driver mixed faster than real time: {s['speed_kept']:.2f}x keeps every frame, {bad}")
        print(f"  bound set by the 1 MiB ring and the 300 ms wake-up: {s['speed_ring_bound']:.1f}x")
    print()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    context, runs = load(sys.argv[1])
    print(f"capture_bench on {context.get('host_name', '?')}: {context.get('num_cpus', '?')} CPUs, "
          f"{context.get('date', '')}")
    print()
    targets = []
    conversion(runs, targets)
    flush(runs, targets)
    mixer_wait(runs, targets)
    capacity(runs, targets)
    if targets:
        print("Targets")
        for what, value, ok in targets:
            print(f"  {what:<64}{value:>8}  {verdict(ok)}")


if __name__ == "__main__":
    main()
