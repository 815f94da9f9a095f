#!/usr/bin/env sh
# Runs one compile holding one of ./run test's compile tokens, so that the
# builds of stages run side by side compile no more at once than there are
# cores:
#   compile-token.sh COMMAND [ARGS...]
# CAPTURE_COMPILE_TOKENS names a FIFO that holds one byte per compile allowed
# at once; the compile waits for a byte and gives it back when it ends.
# Unset (any build outside ./run test), the command runs as it is.
[ -n "${CAPTURE_COMPILE_TOKENS:-}" ] || exec "$@"

exec 9<>"$CAPTURE_COMPILE_TOKENS"
token=$(dd bs=1 count=1 <&9 2>/dev/null)
status=0
"$@" 9>&- || status=$?
printf '%s' "${token:-.}" >&9
exit $status
