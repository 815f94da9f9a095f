#!/usr/bin/env sh
# The presets' compiler launcher: runs one compile through ccache, so that a
# fresh clone, in any folder, builds from the objects an earlier clone made.
#   ccache-launch.sh COMPILER [ARGS...]
# ccache rewrites the paths under the source folder (CCACHE_BASEDIR) into
# paths relative to the build folder before it hashes them and runs the
# compiler, and leaves the working folder out of the hash (CCACHE_NOHASHDIR):
# two clones in two folders then make the same hashes, and __FILE__ is the
# same relative path in both. The cost: an object taken from the cache names
# the build folder of the clone that compiled it as its debug information's
# compile folder. The release builds (the package presets) do not come
# through here: they compile afresh and map their paths away. A path that a
# compile gets in a -D definition is hashed as it is, so such an object is
# compiled again in each folder. Without ccache it runs the compile as it is.
# Under ./run test the compile holds a token (compile-token.sh).
here=$(cd "$(dirname "$0")" && pwd)
if command -v ccache >/dev/null 2>&1; then
  CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$here")}
  CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  export CCACHE_BASEDIR CCACHE_NOHASHDIR
  exec "$here/compile-token.sh" ccache "$@"
fi
exec "$here/compile-token.sh" "$@"
