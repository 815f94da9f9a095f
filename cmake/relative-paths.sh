#!/usr/bin/env bash
# The package builds' compiler and linker launcher: runs one compile or link
# with every path into the source folder written relative to the working
# folder (the build folder), then as compile-token.sh runs it.
#   relative-paths.sh COMMAND [ARGS...]
# clang records each compile's whole command line in its CodeView, and lld
# its own in the PDB, so a path of the folder the tree lies in would make two
# folders' PDBs differ and carry that path into the archive. The build's
# -ffile-prefix-map options name absolute folders themselves: they are
# replaced by one map of the relative source folder to nothing, and the
# compile folder is named ".": the sources read as capture/..., from the tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
rel=$(realpath --relative-to="$PWD" "$src")
args=()
compile=0
for a in "$@"; do
  case $a in
    -ffile-prefix-map=*) continue ;;
    -c) compile=1 ;;
  esac
  args+=("${a//$src/$rel}")
done
if [ $compile -eq 1 ]; then
  args+=("-ffile-prefix-map=$rel/=" "-ffile-compilation-dir=.")
fi
exec "$here/compile-token.sh" "${args[@]}"
