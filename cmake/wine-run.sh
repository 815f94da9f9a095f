#!/usr/bin/env bash
# Runs one Windows program under wine, quietly, for ctest:
#   wine-run.sh PROGRAM.exe [ARGS...]
# With no program it only makes sure the wine prefix is initialised.
#
# The prefix is $WINEPREFIX when the caller made one (./run test makes a fresh
# temporary one); else one per user in the temporary folder, kept between
# runs. A lock makes sure that only the first of several programs started at
# once initialises it; the rest wait for it. No display, no debug channels,
# and none of the optional .NET and HTML run times that wine would offer to
# download while it initialises a prefix.
set -euo pipefail

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/capture-filter-wine-$(id -u)}"
export DISPLAY=

mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
) 9>"$WINEPREFIX/.capture-init.lock"
[ ! -f "$WINEPREFIX/system.reg" ] && { echo "wine-run: cannot initialise $WINEPREFIX" >&2; exit 1; }

[ $# -eq 0 ] && exit 0
exec wine "$@"
