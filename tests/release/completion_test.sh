#!/usr/bin/env bash
# The bash completion (tools/zrn-host/completion.bash) against the program it
# completes: at the first word it offers exactly the commands that
# `zrn-host --help` lists; after each command and "--" it offers every
# option that `zrn-host COMMAND --help` names (and nothing else); and an
# option whose usage lists its values (--bits 8|16, --format wav|...) is
# completed with exactly those.
# Usage: completion_test.sh ZRN_HOST COMPLETION
set -euo pipefail
tool=$1
# shellcheck source=/dev/null
source "$2"
failures=0
fail() { echo "completion_test: $*" >&2; failures=$((failures + 1)); }

# COMPREPLY for the words given, the last being the one completed, sorted.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_WORDS[0]=$tool
  _zrn_host
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | sed '/^$/d'
}
sorted() { tr ' ' '\n' | sed '/^$/d' | sort -u; }

commands=$("$tool" --help | sed -n -E 's/^(usage:)? *zrn-host ([a-z-]+).*/\2/p')
[ -n "$commands" ] || fail "zrn-host --help lists no command"
want=$(printf '%s\n' $commands --help | sort -u)
got=$(complete_words zrn-host "")
[ "$got" = "$want" ] || fail "the first word offers [$(echo $got)], not the commands [$(echo $want)]"

for command in $commands; do
  usage=$("$tool" "$command" --help | sed '/^exit status/,$d')
  options=$(grep -o -E -- '--[a-z][a-z0-9-]*' <<<"$usage" | grep -v -x -F -- "$command" | sort -u)
  want=$(printf '%s\n' $options --help | sort -u)
  got=$(complete_words zrn-host "$command" --)
  [ "$got" = "$want" ] || fail "$command -- offers [$(echo $got)], not its options [$(echo $want)]"
  # Each option whose value is a list of lower-case words: those words.
  while read -r option values; do
    [ -n "$option" ] || continue
    want=$(tr '|' '\n' <<<"$values" | sorted)
    got=$(complete_words zrn-host "$command" "$option" "")
    [ "$got" = "$want" ] || fail "$command $option offers [$(echo $got)], not [$(echo $want)]"
  done < <(grep -o -E -- '\[--[a-z][a-z0-9-]* [a-z0-9]+(\|[a-z0-9]+)+\]' <<<"$usage" | tr -d '[]' | sort -u)
done

# The ones the usage of this build is known to hold, so that the loop above
# cannot pass by reading nothing.
got=$(complete_words zrn-host record --bits "" | sorted)
[ "$got" = "$(printf '16\n8\n' | sort)" ] || fail "record --bits offers [$(echo $got)], not 8 16"
got=$(complete_words zrn-host record --source si)
[ "$got" = "$(printf 'silence\nsine\n')" ] || fail "record --source si offers [$(echo $got)]"

if [ $failures -ne 0 ]; then
  echo "completion_test: $failures failures" >&2
  exit 1
fi
echo "completion_test: every command, option and listed value of $tool completes" >&2
