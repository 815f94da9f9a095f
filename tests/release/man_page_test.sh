#!/usr/bin/env bash
# The man page made from the tool's manual (tools/release/manual_to_man.py
# over tools/zrn-host/README.md) against the program: it converts without
# error; it names itself in NAME as man and whatis read it; every option
# that `zrn-host COMMAND --help` names is described in that command's part
# of OPTIONS (or under "Every command"); and, where man is installed, it
# renders without a warning.
# Usage: man_page_test.sh ZRN_HOST SOURCE_DIR
set -euo pipefail
tool=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "man_page_test: $*" >&2; failures=$((failures + 1)); }

page=$work/zrn-host.1
SOURCE_DATE_EPOCH=0 python3 "$src/tools/release/manual_to_man.py" "$src/tools/zrn-host/README.md" \
  test >"$page" || { echo "man_page_test: the manual does not convert" >&2; exit 1; }
grep -qx '\.SH NAME' "$page" || fail "the page has no NAME section"
sed -n '/^\.SH NAME$/,/^\.SH /p' "$page" | grep -q -E '^zrn(\\)?-host \\- ' ||
  fail "NAME does not read 'zrn-host \\- ...'"

# The lines of one OPTIONS subsection (.SS NAME up to the next heading).
subsection() {
  awk -v name="$1" '
    /^\.S[HS] / { inside = ($0 == ".SS " name) ; next }
    inside' "$page"
}
every=$(subsection "Every command")
[ -n "$every" ] || fail "OPTIONS has no 'Every command' part"
for command in $("$tool" --help | sed -n -E 's/^(usage:)? *zrn-host ([a-z-]+).*/\2/p'); do
  part=$(subsection "${command//-/\\-}")  # none for a command of shared options only
  for option in $("$tool" "$command" --help | sed '/^exit status/,$d' |
    grep -o -E -- '--[a-z][a-z0-9-]*' | grep -v -x -F -- "$command" | sort -u); do
    roff=${option//-/\\-}
    grep -qF -e "\\fB$roff\\fR" -e "\\fB$roff " <<<"$part$every" ||
      fail "$command's $option is not described under OPTIONS ($command or Every command)"
  done
done

if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
  [ -z "$warnings" ] || fail "man warns: $warnings"
fi

if [ $failures -ne 0 ]; then
  echo "man_page_test: $failures failures" >&2
  exit 1
fi
echo "man_page_test: the page describes every option of $tool" >&2
