#!/usr/bin/env python3
"""Prints the benchmark table.

Usage: print_table.py results.json [convert.json ...]
  results.json   capture_bench --benchmark_out=... --benchmark_out_format=json
  convert.json   convert_bench OUT.json, one per target (native, win32 under wine)
Every ratio is the median of per-batch ratios of two terms timed in turn in the
same batches, with the 10th and 90th percentiles of those ratios in brackets.
"""
import json
import re
import sys

SUFFIX = re.compile(r"/(min_time:[^/]*|repeats:\d+|manual_time|iterations:\d+|real_time)")


def load_benchmarks(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        runs[SUFFIX.sub("", b.get("run_name", b["name"]))] = b
    return data.get("context", {}), runs


def verdict(ok):
    return "met" if ok else "NOT MET"


def spread(s):
    return f"{s[1]:.2f} [{s[0]:.2f}-{s[2]:.2f}]"


FORMATS = [("16m", "16-bit mono"), ("16s", "16-bit stereo"), ("8m", "8-bit mono"), ("8s", "8-bit stereo")]
COLUMNS = [  # term, heading, what it is
    ("pass_SHIPPED", "pass", "FLT_postmix_process with the form the module picks at load"),
    ("pass_sse2", "sse2", "the same pass with the SSE2 form"),
    ("pass_scalar", "scalar", "the module's scalar loop as the bench builds it (gcc -O3)"),
    ("pass_scalar_gcc_O2", "gcc-O2", "the same scalar loop at -O2 by the compiler of the shipped module (gcc natively, clang for win32)"),
    ("pass_scalar_clang_O3", "clang3", "the same scalar loop by clang -O3 for SSE2: what auto-vectorising gives"),
    ("pass_scalar_clang_O3_avx2", "clang3x", "the same by clang -O3 -mavx2"),
    ("literal", "literal", "the rule as written: one sample at a time, a release store per sample (-O2, no vectorizer)"),
    ("swr", "swr*", "libswresample S32->S16 / U8: a DIFFERENT rule (>>16, no clamp); a rough speed reference only"),
    ("kernel_SHIPPED", "k-pass", "the shipped form alone, into a cached buffer (no ring, no call)"),
    ("kernel_sse2", "k-sse2", "the SSE2 form alone, into a cached buffer"),
    ("memcpy_sse2", "cpy16", "memcpy done with 16-byte SSE2 loads and stores, as the SSE2 target can"),
    ("floor", "floor", "FLOOR"),
]
FLOOR_TEXT = ("the true floor: a loop that only reads the block's input and writes its output's bytes, "
              "in {} vectors, four a turn")


def cpu_line(doc):
    c = doc.get("cpu")
    if not c:
        return None
    hv = f", a guest of {c['hypervisor']}" if c.get("hypervisor") else ""
    saved = "YMM and ZMM state saved" if c["zmm_saved"] else ("YMM state saved" if c["ymm_saved"] else "no AVX state saved")
    return (f"  cpuid: {c['vendor']} \"{c['brand']}\", family {c['family']} (0x{c['family']:x}), model {c['model']} "
            f"(0x{c['model']:x}), stepping {c['stepping']}{hv}; {saved}\n  vector extensions: {c['extensions']}")


def batch_states(doc):
    kept = slow = 0
    fast_probe, slow_probe = [], []
    for part in ("rows", "cold"):
        for r in doc.get(part, []):
            kept += r["batches_kept"]
            slow += r["batches_slow"]
            fast_probe.append(r["probe_fast"])
            if r["batches_slow"]:
                slow_probe.append(r["probe_slow"])
    for r in doc.get("sweep", []):
        if r["kernel"] == doc["kernels"][1]:  # one entry per format holds the cells' counts
            kept += r["batches_kept"]
            slow += r["batches_slow"]
    med = lambda v: sorted(v)[len(v) // 2] if v else 0
    return kept, slow, med(fast_probe), med(slow_probe)


def conversion(doc, targets):
    shipped = doc["shipped"]
    label = doc["target"]
    cols = [(t.replace("SHIPPED", shipped), h, FLOOR_TEXT.format(doc.get("floor", "?")) if w == "FLOOR" else w)
            for t, h, w in COLUMNS]
    present = [c for c in cols if any(c[0] in r["terms"] for r in doc["rows"])]
    print(f"Conversion, {label}: forms {', '.join(doc['kernels'])}; the module picks {shipped}")
    line = cpu_line(doc)
    if line:
        print(line)
    if "rows" in doc and doc["rows"] and "batches_kept" in doc["rows"][0]:
        kept, slow, fp, sp = batch_states(doc)
        print(f"  core speed state (store probe before each batch, 8-byte stores per TSC tick): fast {fp:.2f}"
              + (f", slow {sp:.2f}" if slow else "") + f"; {slow} of {kept + slow} batches were in the slow "
              "state (below 0.9 x the run's fast level) and are left out of every figure")
    if doc.get("pipes"):
        p = doc["pipes"]
        print(f"  AVX-512 instructions alone, TSC ticks each: vpsrad zmm {p['shift']:.2f}, vpmovsdw zmm {p['narrow']:.2f}, "
              f"the two in turn {p['pair']:.2f} (the two alone add up to {p['shift'] + p['narrow']:.2f})")
        if "pack" in p:
            print(f"  the form's shuffles alone: vpackssdw zmm {p['pack']:.2f}, vpermq zmm by index {p['permute']:.2f}")
    print("  time of one block over memcpy of the block's input bytes into a cached buffer, paired")
    head = f"  {'format':<14}{'block':>6}{'memcpy ns':>10}" + "".join(f"{h:>9}" for _, h, _ in present)
    print(head)
    for tag, name in FORMATS:
        for r in doc["rows"]:
            if r["format"] != tag:
                continue
            t = r["terms"]
            cells = "".join(f"{t[c]['over_ref'][1]:>9.2f}" if c in t else f"{'-':>9}" for c, _, _ in present)
            print(f"  {name:<14}{r['samples']:>6}{t['memcpy']['ns']:>10.0f}{cells}")
    for c, h, w in present:
        print(f"    {h:<8} {w}")
    forms = [k for k in doc["kernels"] if k != "scalar"]
    if any("over_floor" in t for r in doc["rows"] for t in r["terms"].values()):
        print("  the same terms over the floor (time of one block over the floor loop's, paired)")
        heads = [("memcpy", "memcpy")] + [(f"pass_{k}", f"p-{k}") for k in forms] + [(f"kernel_{k}", f"k-{k}") for k in forms]
        print(f"  {'format':<14}{'block':>6}{'floor ns':>10}" + "".join(f"{h:>11}" for _, h in heads))
        for tag, name in FORMATS:
            for r in doc["rows"]:
                if r["format"] != tag:
                    continue
                t = r["terms"]
                cells = "".join(f"{t[c]['over_floor'][1]:>11.2f}" if c in t else f"{'-':>11}" for c, _ in heads)
                print(f"  {name:<14}{r['samples']:>6}{t['floor']['ns']:>10.0f}{cells}")
        print("    p-FORM   FLT_postmix_process with that form; k-FORM the form alone into a cached buffer")
    print("  spread at 2048 samples (median [p10-p90] of the per-batch ratios):")
    for r in doc["rows"]:
        if r["samples"] != 2048 or r["format"] not in ("16s", "8s"):
            continue
        t = r["terms"]
        line = [f"pass {spread(t['pass_' + shipped]['over_ref'])}"]
        if "over_floor" in t["pass_" + shipped]:
            line.append(f"pass / floor {spread(t['pass_' + shipped]['over_floor'])}")
            line.append(f"k-pass / floor {spread(t['kernel_' + shipped]['over_floor'])}")
        if "pass_sse2" in t:
            line.append(f"sse2 {spread(t['pass_sse2']['over_ref'])}")
            if "over_cpy16" in t["pass_sse2"]:
                line.append(f"sse2 / cpy16 {spread(t['pass_sse2']['over_cpy16'])}")
        lit = t["literal"]["ns"] / t["pass_" + shipped]["ns"]
        line.append(f"literal/pass {lit:.1f}x")
        if "pass_scalar_gcc_O2" in t:
            line.append(f"gcc-O2/pass {t['pass_scalar_gcc_O2']['ns'] / t['pass_' + shipped]['ns']:.1f}x")
        print(f"    {dict(FORMATS)[r['format']]:<14} " + "; ".join(line))
        fmt = dict(FORMATS)[r["format"]]
        short = "win32" if "win32" in label else "native"
        if "pass_sse2" in t:
            v = t["pass_sse2"]["over_ref"][1]
            targets.append((f"{short} {fmt}, 2048: SSE2 pass / memcpy <= 1.4", f"{v:.2f}", v <= 1.4))
            if "over_cpy16" in t["pass_sse2"]:
                v = t["pass_sse2"]["over_cpy16"][1]
                targets.append((f"{short} {fmt}, 2048: SSE2 pass / 16-byte SSE2 copy <= 1.4", f"{v:.2f}", v <= 1.4))
        v = t["pass_" + shipped]["over_ref"][1]
        targets.append((f"{short} {fmt}, 2048: {shipped} pass / memcpy <= 1.3", f"{v:.2f}", v <= 1.3))
        targets.append((f"{short} {fmt}, 2048: x faster than the literal rule >= 10", f"{lit:.1f}", lit >= 10))
        if "swr" in t and r["format"].startswith("16"):
            v = t["swr"]["ns"] / t["pass_" + shipped]["ns"]
            targets.append((f"{short} {fmt}, 2048: x faster than libswresample* >= 1", f"{v:.2f}", v >= 1))
    if doc.get("sweep"):
        print("  alignment sweep, 2048 samples: input 0..28 bytes past a 64-byte line x ring 0, 6, 32, 46")
        print("  bytes past a line (32 cells, each its own paired run); pass / memcpy of that input")
        print(f"    {'format':<14}{'form':<7}{'pooled median [p10-p90]':>26}{'best cell':>11}{'worst cell':>12}")
        for s in doc["sweep"]:
            print(f"    {dict(FORMATS)[s['format']]:<14}{s['kernel']:<7}{spread(s['pooled']):>26}"
                  f"{s['best_cell']:>11.2f}{s['worst_cell']:>12.2f}")
    if doc.get("cold"):
        print("  cold ring, 2048 samples: each call starts with the ring lines it fills evicted from")
        print("  every cache (clflush), the input hot, as at the host's 21 ms cadence; over hot memcpy")
        for c in doc["cold"]:
            t = c["terms"]
            parts = [f"pass {t['pass_cold']['ns']:.0f} ns = {spread(t['pass_cold']['over_ref'])}"]
            if "pass_sse2_cold" in t:
                parts.append(f"sse2 {spread(t['pass_sse2_cold']['over_ref'])}")
            parts.append(f"memcpy into cold lines {spread(t['memcpy_cold']['over_ref'])}")
            parts.append(f"pass hot {t['pass_hot']['ns']:.0f} ns, cold / hot {t['pass_cold']['ns'] / t['pass_hot']['ns']:.2f}")
            parts.append(f"pass / cold memcpy {spread(c['pass_cold_over_memcpy_cold'])}")
            print(f"    {dict(FORMATS)[c['format']]:<14} " + "; ".join(parts))
            if "floor_pass_cold" in t:
                print(f"    {'':<14} the pass with the floor as its conversion (the same ring lines, none of the work): "
                      f"cold {t['floor_pass_cold']['ns']:.0f} ns, hot {t['floor_pass_hot']['ns']:.0f} ns; "
                      f"16-byte vector copy into cold lines {t['cpy16_cold']['ns']:.0f} ns "
                      f"(the C library's memcpy {t['memcpy_cold']['ns']:.0f} ns)")
    print()


def flush(runs, targets):
    b = runs.get("flush")
    if not b:
        return
    if b.get("error_occurred"):
        print(f"Flush: {b.get('error_message', 'failed')}\n")
        return
    rows = [
        ("write_offset0", "one write() at file offset 0"),
        ("write_after_header", "one write() after the 44-byte header (the base)"),
        ("pieces_offset0", "32 KiB write()s at file offset 0"),
        ("pieces_off_page", "32 KiB write()s after it, source 32 B into a page"),
        ("pieces", "32 KiB write()s after the header"),
        ("pieces_yield", " + a yield after each piece"),
        ("pieces_yield_wrap", " + cut at ring_end as the flush cuts"),
        ("pieces_yield_wrap_refresh", " + the header rewritten, seek to end"),
        ("flush_capture_ring", "flush_capture_ring itself"),
    ]
    print("Flush: the ring's 1 MiB - 2 bytes into a fresh file, same storage, same folder, paired")
    print(f"  {'':<48}{'us':>7}{'time / base':>22}{'step':>7}")
    for key, text in rows:
        step = b.get(key + "_step")
        step = f"{step:>7.2f}" if step is not None else ""
        if key + "_p50" not in b:
            continue
        s = (b[key + "_p10"], b[key + "_p50"], b[key + "_p90"])
        print(f"  {text:<48}{b[key + '_us']:>7.0f}{spread(s):>22}{step}")
    r = 1 / b["flush_capture_ring_p50"]
    print(f"  flush speed / one write() at the same offset: {r:.2f}")
    targets.append(("flush speed / one large write() at the same offset >= 0.8", f"{r:.2f}", r >= 0.8))
    print()


def mixer_load(runs, targets):
    b = runs.get("mixer_load")
    if not b or b.get("error_occurred"):
        return
    print(f"The mixer under load: every FLT_postmix_process of the host's mixer thread, us "
          f"({b['drivers']:.0f} drivers, 16-bit stereo, 1024 frames a pass, {b['speed']:.0f}x real time, "
          f"{b.get('rounds', 9):.0f} rounds of each phase)")
    print("  idle: rings no writer reads; loaded: the same mixer feeding drivers whose writers flush them")
    print("  fresh: the rings' first lap, just allocated (every ring a new mapping); warm: every page written before")
    print("  faulted: calls in which the mixer thread took a page fault; slow: calls over 10 us, and how many of")
    print("  them faulted or lost the core (a context switch during the call)")
    print(f"  {'':<30}{'p50':>6}{'p99.9':>8}{'max':>8}{'calls':>7}{'faulted':>9}{'slow':>6}{'faulted':>9}{'switched':>10}")
    for where, text in (("all_cores", "all cores"), ("two_cores", "two cores")):
        for cond, ctext in (("idle_fresh", "idle, fresh"), ("loaded_fresh", "loaded, fresh"),
                            ("idle", "idle, warm"), ("loaded", "loaded, warm")):
            k = f"{where}_{cond}"
            if k + "_p50_ns" not in b:
                continue
            print(f"  {text + ', ' + ctext:<30}{b[k + '_p50_ns'] / 1e3:>6.2f}{b[k + '_p999_ns'] / 1e3:>8.2f}"
                  f"{b[k + '_max_ns'] / 1e3:>8.1f}{b[k + '_calls']:>7.0f}{b.get(k + '_faulted_calls', 0):>9.0f}"
                  f"{b.get(k + '_slow_calls', 0):>6.0f}{b.get(k + '_slow_faulted', 0):>9.0f}"
                  f"{b.get(k + '_slow_switched', 0):>10.0f}")
        print(f"    ({b[where + '_file_writes']:.0f} file writes while loaded)")
    for where in ("all_cores", "two_cores"):
        k = f"{where}_loaded_fresh_p999_ns"
        if k in b:
            v = b[k] / 1e3
            targets.append((f"mixer {where.replace('_', ' ')}, loaded, fresh rings: p99.9 <= 10 us", f"{v:.2f}", v <= 10))
    print()


def capacity(runs, targets):
    d = runs.get("capacity/drivers")
    s = runs.get("capacity/speed")
    if not (d or s):
        return
    print("Capacity: 48 kHz 16-bit stereo through the stand-in host, 8 s recordings")
    if d and not d.get("error_occurred"):
        n, bad = d["drivers_realtime"], d["first_failing"]
        if bad:
            print(f"  drivers recording in real time, nothing dropped: {n:.0f} (first count that failed: {bad:.0f})")
        else:
            print(f"  drivers recording in real time, nothing dropped: at least {n:.0f} (none failed up to the ceiling)")
        print(f"  at {n:.0f}: fullest ring {d['peak_ring_fill'] * 100:.1f} % of 1 MiB, mixer "
              f"{d['late_seconds']:+.2f} s against the clock, {d['cpu_cores']:.1f} cores busy")
        if bad:
            why = []
            if not d["bad_opened"]:
                why.append("not every driver could be opened")
            if d["bad_late_seconds"] >= 0.5:
                why.append(f"the mixer fell {d['bad_late_seconds']:.2f} s behind the clock")
            if d["bad_dropped_frames"]:
                why.append(f"{d['bad_dropped_frames']:.0f} frames dropped in {d['bad_short_files']:.0f} files "
                           f"(fullest ring {d['bad_peak_ring_fill'] * 100:.0f} %)")
            print(f"  at {bad:.0f}: {'; '.join(why) or 'failed'}; {d['bad_cpu_cores']:.1f} cores busy")
        targets.append(("drivers in real time, nothing dropped >= 64", f"{n:.0f}", n >= 64))
    if s and not s.get("error_occurred"):
        bad = f"{s['speed_dropped']:.2f}x drops" if s["speed_dropped"] else "none dropped up to 64x"
        print(f"  one driver mixed faster than real time: {s['speed_kept']:.2f}x keeps every frame, {bad}")
        print(f"  bound set by the 1 MiB ring and the 300 ms wake-up: {s['speed_ring_bound']:.1f}x")
    print()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    context, runs = load_benchmarks(sys.argv[1])
    print(f"capture_bench on {context.get('host_name', '?')}: {context.get('num_cpus', '?')} CPUs, "
          f"{context.get('date', '')}; load average {context.get('load_avg', '?')}")
    print()
    targets = []
    for path in sys.argv[2:]:
        try:
            with open(path) as f:
                conversion(json.load(f), targets)
        except (OSError, ValueError) as e:
            print(f"Conversion: {path}: {e}\n")
    flush(runs, targets)
    mixer_load(runs, targets)
    capacity(runs, targets)
    if targets:
        print("Targets")
        for what, value, ok in targets:
            print(f"  {what:<64}{value:>8}  {verdict(ok)}")


if __name__ == "__main__":
    main()
