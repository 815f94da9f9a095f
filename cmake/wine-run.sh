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
case "$(basename "$1")" in
  *_test.exe) ;;
  *) exec wine "$@" ;;
esac

# A test program. Under load, wine itself now and then crashes as such a
# program exits, after every test in it has passed (gtest's PASSED line is
# out, no FAILED line). Such a run is run once more, and said; a crash that
# comes again, and every other failure, stands.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for attempt in 1 2; do
  status=0
  wine "$@" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] && exit 0
  if [ "$attempt" -eq 1 ] && [ "$status" -ge 128 ] && grep -q '^\[  PASSED  \]' "$log" &&
    ! grep -q '^\[  FAILED  \]' "$log"; then
    echo "wine-run: wine ended with status $status after every test of $1 passed;" \
      "running it once more" >&2
    continue
  fi
  exit "$status"
done
exit "$status"
