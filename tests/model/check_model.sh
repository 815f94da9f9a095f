#!/usr/bin/env bash
# Model check of the ring's positions and the close (capture_ring.pml) with
# spin: the model as the module works must hold in every interleaving, and
# each broken variant must be caught, which shows the model can tell.
# Usage: tests/model/check_model.sh <scratch folder>
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$1"
cd "$1"
cp "$src/capture_ring.pml" .

# Prints the checker's error count for the model built with the given flags.
check() {
  spin "$@" -a capture_ring.pml >/dev/null
  gcc -O2 -DSAFETY -o pan pan.c
  ./pan -m1000000 >pan.out 2>&1 || true
  sed -n 's/.*errors: \([0-9]*\).*/\1/p' pan.out
}

status=0
errors=$(check)
if [ "$errors" = 0 ]; then
  echo "model: ring and close hold in every interleaving ($(sed -n 's/^ *\([0-9e+.]*\) states, stored.*/\1/p' pan.out) states)"
else
  echo "model: VIOLATION in the ring or the close:" >&2
  cat pan.out >&2
  spin -t -p capture_ring.pml >&2 || true
  status=1
fi
for variant in -DSPLIT_STORE -DGAP=0; do
  errors=$(check "$variant")
  if [ "$errors" = 0 ]; then
    echo "model: the broken variant $variant went unnoticed: the model has lost its teeth" >&2
    status=1
  else
    echo "model: broken variant $variant caught, as it must be"
  fi
done
exit $status
