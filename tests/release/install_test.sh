#!/usr/bin/env bash
# `cmake --install` of a native build into a temporary prefix, then the
# installed zrn-host run from there: it finds the installed module below the
# prefix and the host library beside it (lib/capture-filter/), not the build's,
# reports the module's name and version, and records 0.1 s without a loss.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/zrn-host lib/capture-filter/libzrn32.so.1 lib/capture-filter/libkernel32.so.1 \
  lib/capture-filter/capture_filter.so; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# The installed files look for their libraries under the prefix only.
for f in bin/zrn-host lib/capture-filter/*.so; do
  if readelf -d "$prefix/$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$f still searches the build folder: $(readelf -d "$prefix/$f" | grep -E 'R(UN)?PATH')"
  fi
done

tool=$prefix/bin/zrn-host
report=$("$tool" --version) || fail "the installed zrn-host --version failed"
grep -qx "name: Capture Filter" <<<"$report" || fail "no module name in [$report]"
grep -qxF "module: $prefix/lib/capture-filter/capture_filter.so" <<<"$report" ||
  fail "the installed zrn-host did not load the installed module: [$report]"
libs=$(LD_TRACE_LOADED_OBJECTS=1 "$tool" | grep libzrn32) || true
grep -qF "$prefix/bin/../lib/capture-filter/libzrn32.so.1" <<<"$libs" ||
  fail "the installed zrn-host does not load the installed libzrn32.so.1: [$libs]"

"$tool" record --out "$prefix/take.wav" --seconds 0.1 --speed max >"$prefix/take.txt" 2>&1 ||
  fail "a 0.1 s record with the installed zrn-host failed: $(cat "$prefix/take.txt")"
grep -qx "loss: none" "$prefix/take.txt" || fail "the installed 0.1 s record lost frames"
echo "install_test: $prefix: zrn-host, the module and the host library run from the prefix" >&2
