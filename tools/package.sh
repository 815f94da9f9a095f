#!/usr/bin/env bash
# Builds the release archives from fresh build folders and writes them to
# DIST (default dist/):
#   capture-filter-VERSION-win32.zip          capture_filter.dll stripped, its debug
#       information beside it (capture_filter.dll.debug, named by the DLL's
#       .gnu_debuglink), EMBEDDING.txt (the README's part for embedders), the
#       licence when the tree has one, and SHA256SUMS of those files
#   capture-filter-VERSION-linux-x86_64.tar.gz  the native install tree: bin/zrn-host,
#       lib/libzrn32.so, lib/libkernel32.so, lib/capture-filter/capture_filter.so
# VERSION is PROVIDER_VERSION_TEXT in provider/version.h. One commit gives the
# same bytes in any folder, at any time, for any user: the build maps its
# paths away and links no PE timestamp (CAPTURE_REPRODUCIBLE), and every
# archive entry has a fixed order, mode, owner and time, the time being
# SOURCE_DATE_EPOCH (default: the commit's time).
# Usage: tools/package.sh [DIST]   (CMAKE_BUILD_PARALLEL_LEVEL: jobs, default nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)

fail() { echo "package: $*" >&2; exit 2; }

version=$(sed -n 's/^#define PROVIDER_VERSION_TEXT "\([0-9A-Za-z.+-]*\)"$/\1/p' provider/version.h)
[ -n "$version" ] || fail "no PROVIDER_VERSION_TEXT in provider/version.h"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH to the commit's time"
fi
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH '$SOURCE_DATE_EPOCH' is not a number of seconds"
export SOURCE_DATE_EPOCH
if [ -e .git ] && [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "package: warning: the tree differs from its commit; the archives are not that commit's" >&2
fi
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
mingw=i686-w64-mingw32

for preset in package-win32 package-native; do
  rm -rf "build/$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs" --target capture_filter zrn32 zrn-host
done

stage=build/package-stage
rm -rf "$stage"
mkdir -p "$stage"

# Fixed modes (whatever the umask) and times on everything under a folder.
settle() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -perm -u+x -exec chmod 0755 {} +
  find "$1" -type f ! -perm -u+x -exec chmod 0644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# ---- 32-bit Windows: the module alone, for embedders ----
win=capture-filter-$version-win32
w=$stage/$win
mkdir -p "$w"
cp build/package-win32/bin/capture_filter.dll "$stage/capture_filter.full.dll"
(
  cd "$w"
  $mingw-objcopy --only-keep-debug ../capture_filter.full.dll capture_filter.dll.debug
  # The link holds the debug file's name and CRC, so it is made beside it.
  # objcopy writes SOURCE_DATE_EPOCH as the PE time (without it, the time now).
  $mingw-objcopy --strip-all --add-gnu-debuglink=capture_filter.dll.debug \
    ../capture_filter.full.dll capture_filter.dll
)
{
  echo "Capture Filter $version, capture_filter.dll for 32-bit Windows"
  echo
  echo "Files: capture_filter.dll, the module; capture_filter.dll.debug, its debug"
  echo "information (a debugger finds it beside the DLL); SHA256SUMS, the files' digests."
  echo
  echo "What the DLL imports (nothing else has to travel with it):"
  $mingw-objdump -p "$w/capture_filter.dll" | awk '
    /^[ \t]*DLL Name:/ { dll = $3; printf "  %s\n", dll; next }
    dll && /^[ \t]*$/ { dll = "" }
    dll == "zrn32.dll" && /^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[^ \t]+$/ { printf "    %s\n", $3 }'
  echo
  # The README's section up to the next one.
  sed -n '/^## For someone embedding the DLL$/,/^## /p' README.md | sed '$d'
} >"$w/EMBEDDING.txt"
files=(capture_filter.dll capture_filter.dll.debug EMBEDDING.txt)
licence=""
for f in LICENSE LICENSE.txt LICENSE.md COPYING; do
  [ -f "$f" ] && { licence=$f; break; }
done
if [ -n "$licence" ]; then
  cp "$licence" "$w/LICENSE.txt"
  files+=(LICENSE.txt)
else
  echo "package: the tree holds no licence file; the archive carries none" >&2
fi
(cd "$w" && sha256sum "${files[@]}" >SHA256SUMS)
files+=(SHA256SUMS)
settle "$w"
rm -f "$dist/$win.zip"
# -X: no owner or extra time fields; -D: no folder entries; the names in this
# order. Zip stores local time, so the zone is fixed.
(cd "$stage" && TZ=UTC zip -q -X -D -9 "$dist/$win.zip" "${files[@]/#/$win/}")

# ---- Linux: the install tree of the tool, the module and the stand-ins ----
linux=capture-filter-$version-linux-x86_64
cmake --install build/package-native --prefix "$stage/$linux" >/dev/null
settle "$stage/$linux"
tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
  --numeric-owner -C "$stage" -cf - "$linux" | gzip -9 -n >"$dist/$linux.tar.gz"

for f in "$dist/$win.zip" "$dist/$linux.tar.gz"; do
  echo "package: $(sha256sum "$f" | cut -d' ' -f1)  $f" >&2
done
