# bash completion for zrn-host: its commands, each command's options, and the
# values that an option's usage lists (--bits 8|16, --format wav|rf64|...),
# all read from the program's own usage (`zrn-host --help`, `zrn-host COMMAND
# --help`), so that they are always the options the program being completed
# takes. A value named in capitals (FILE, PATH, PART) completes file names;
# other capitals (HZ, S, N) complete nothing.

# The usage of one command, without its exit statuses, or every command's.
_zrn_host_usage() {
  "$1" "${2:---help}" ${2:+--help} 2>/dev/null | sed '/^exit status/,$d'
}

# The choices of option $2 in usage $1, one a line: each lower-case
# alternative of its value, and FILES when a file name is one of them.
_zrn_host_values() {
  local value
  value=$(grep -o -E -- "(^|[[ ])$2 [^ ]+" <<<"$1" | head -n 1 | sed -E "s/^[[ ]?$2 //")
  [ -n "$value" ] || return 0
  # The closing bracket of the option's own [ ... ] is not part of its value.
  local opens=${value//[^[]/} closes=${value//[^]]/}
  [ ${#closes} -gt ${#opens} ] && value=${value%]}
  local choice
  local IFS='|'
  for choice in $value; do
    choice=${choice%%[[]*}  # sine[:HZ] offers sine
    case $choice in
      FILE | PATH | PART*) echo FILES ;;
      *[a-z0-9-]*) [[ $choice =~ ^[a-z0-9-]+$ ]] && echo "$choice" ;;
    esac
  done
}

_zrn_host() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]}
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    local commands
    commands=$(_zrn_host_usage "$program" | sed -n -E 's/^(usage:)? *zrn-host ([a-z-]+).*/\2/p')
    mapfile -t COMPREPLY < <(compgen -W "$commands --help" -- "$cur")
    return 0
  fi
  local usage
  usage=$(_zrn_host_usage "$program" "${COMP_WORDS[1]}")
  [ -n "$usage" ] || return 0
  if [[ $prev == --* ]]; then
    local values
    values=$(_zrn_host_values "$usage" "$prev")
    if [ -n "$values" ]; then
      local words=${values//FILES/}
      mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
      if [[ $values == *FILES* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -f -- "$cur")
      fi
      return 0
    fi
    # An option in capitals only (HZ, S) takes a value this does not guess.
    grep -q -E -- "(^|[[ ])$prev [A-Z]" <<<"$usage" && return 0
  fi
  if [[ $cur == -* ]]; then
    local options
    # Every option the usage names but the command itself (--version).
    options=$(grep -o -E -- '--[a-z][a-z0-9-]*' <<<"$usage" | grep -v -x -F -- "${COMP_WORDS[1]}" |
      sort -u)
    mapfile -t COMPREPLY < <(compgen -W "$options --help -h" -- "$cur")
    return 0
  fi
  # An operand: a file (FILE, PART...).
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _zrn_host zrn-host
