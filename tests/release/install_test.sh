#!/usr/bin/env bash
# `cmake --install` of a native build into a temporary prefix, then the
# installed zrn-host run from there (run_installed.sh): it finds the installed
# module below the prefix and the host library beside it (lib/capture-filter/),
# not the build's, reports the module's name, and records 0.1 s without a loss.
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
for f in bin/zrn-host lib/capture-filter/*.so*; do
  if readelf -d "$prefix/$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$f still searches the build folder: $(readelf -d "$prefix/$f" | grep -E 'R(UN)?PATH')"
  fi
done

"$(dirname "$0")/run_installed.sh" "$prefix" "$prefix" || fail "the installed tree does not run (above)"
echo "install_test: $prefix: zrn-host, the module and the host library run from the prefix" >&2
