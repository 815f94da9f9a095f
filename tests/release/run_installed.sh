#!/usr/bin/env bash
# An installed zrn-host run where it was installed, below PREFIX (an install
# prefix, an unpacked tarball, a root the .deb was installed into): it
# reports the module's name, loads the module and the host library of that
# prefix (lib/capture-filter/), not any other, records 0.1 s without a loss
# into SCRATCH, and inspects the take. The first failure is said and exits 1.
# Usage: run_installed.sh PREFIX SCRATCH
set -euo pipefail
prefix=$1
scratch=$2
fail() { echo "run_installed: $prefix: $*" >&2; exit 1; }

tool=$prefix/bin/zrn-host
report=$("$tool" --version) || fail "zrn-host --version failed"
grep -qx "name: Capture Filter" <<<"$report" || fail "no module name in [$report]"
grep -qxF "module: $prefix/lib/capture-filter/capture_filter.so" <<<"$report" ||
  fail "zrn-host did not load the module below the prefix: [$report]"
libs=$(LD_TRACE_LOADED_OBJECTS=1 "$tool" | grep libzrn32) || true
grep -qF "$prefix/bin/../lib/capture-filter/libzrn32.so.1" <<<"$libs" ||
  fail "zrn-host does not load the libzrn32.so.1 below the prefix: [$libs]"
"$tool" record --out "$scratch/take.wav" --seconds 0.1 --speed max >"$scratch/take.txt" 2>&1 ||
  fail "a 0.1 s record failed: $(cat "$scratch/take.txt")"
grep -qx "loss: none" "$scratch/take.txt" || fail "the 0.1 s record lost frames"
"$tool" inspect "$scratch/take.wav" >/dev/null || fail "the take does not inspect"
