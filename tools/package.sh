#!/usr/bin/env bash
# Builds the release archives from fresh build folders and writes them to
# DIST (default dist/):
#   capture-filter-VERSION-win32.zip          for someone embedding the DLL:
#       capture_filter.dll stripped; its DWARF beside it for gdb
#       (capture_filter.dll.debug, named by the DLL's .gnu_debuglink) and its
#       PDB for Visual Studio and WinDbg (capture_filter.pdb, named by the
#       DLL's debug directory); EMBEDDING.txt (tools/release/embedding.txt,
#       what the DLL imports, and the README's part for embedders); zrn-host/,
#       the tool for inspect and repair on the stand-in host it runs on
#       (zrn-host.exe, that zrn32.dll, ZRN-HOST.txt); the licence when the
#       tree has one; SHA256SUMS of those files
#   capture-filter_VERSION_amd64.deb           the tool, the module and the stand-ins,
#   capture-filter-dbgsym_VERSION_amd64.deb    and their debug files (tools/release/deb.sh)
#   capture-filter-VERSION-linux-x86_64.tar.gz the same two trees below /usr, as one
#       tree that runs where it is unpacked: bin/zrn-host, lib/capture-filter/ (the
#       module, libzrn32.so, libkernel32.so), lib/debug/.build-id/, share/
# VERSION is PROVIDER_VERSION_TEXT in provider/version.h. One commit gives the
# same bytes in any folder, at any time, for any user: the build maps its
# paths away and links no PE timestamp (CAPTURE_REPRODUCIBLE, and
# cmake/relative-paths.sh for what clang and lld record), and every archive
# entry has a fixed order, mode, owner and time, the time being
# SOURCE_DATE_EPOCH (default: the commit's time). zrn-host --version names
# CAPTURE_COMMIT (default: the commit, from git).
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
if [ -z "${CAPTURE_COMMIT:-}" ]; then
  CAPTURE_COMMIT=$(git rev-parse --short=12 HEAD 2>/dev/null) || CAPTURE_COMMIT=unknown
  if [ "$CAPTURE_COMMIT" != unknown ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    CAPTURE_COMMIT+=-modified
  fi
fi
export CAPTURE_COMMIT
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

# ---- 32-bit Windows: the module, for embedders, and the tool ----
win=capture-filter-$version-win32
w=$stage/$win
bin=$PWD/build/package-win32/bin
mkdir -p "$w/zrn-host"
(
  cd "$w"
  full=$bin/capture_filter.dll
  $mingw-objcopy --only-keep-debug "$full" capture_filter.dll.debug
  # The link holds the debug file's name and CRC, so it is made beside it.
  # objcopy writes SOURCE_DATE_EPOCH as the PE time (without it, the time now)
  # and keeps the debug directory, whose record names the PDB by its GUID.
  $mingw-objcopy --strip-all --add-gnu-debuglink=capture_filter.dll.debug "$full" capture_filter.dll
  cp "$bin/capture_filter.pdb" capture_filter.pdb
  # The tool, and the stand-in host it runs on, stripped of their DWARF.
  $mingw-objcopy --strip-all "$bin/zrn-host.exe" zrn-host/zrn-host.exe
  $mingw-objcopy --strip-all "$bin/zrn32.dll" zrn-host/zrn32.dll
)
{
  echo "Capture Filter $version, capture_filter.dll for 32-bit Windows"
  echo
  cat tools/release/embedding.txt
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
sed "s/@VERSION@/$version/g" tools/release/zrn-host-win32.txt >"$w/zrn-host/ZRN-HOST.txt"
files=(capture_filter.dll capture_filter.dll.debug capture_filter.pdb EMBEDDING.txt
  zrn-host/zrn-host.exe zrn-host/zrn32.dll zrn-host/ZRN-HOST.txt)
licence=""
for f in LICENSE LICENSE.txt LICENSE.md COPYING; do
  [ -f "$f" ] && { licence=$f; break; }
done
if [ -n "$licence" ]; then
  cp "$licence" "$w/LICENSE.txt"
  files+=(LICENSE.txt)
else
  echo "package: the tree holds no licence file; the archives carry none" >&2
fi
(cd "$w" && sha256sum "${files[@]}" >SHA256SUMS)
files+=(SHA256SUMS)
settle "$w"
rm -f "$dist/$win.zip"
# -X: no owner or extra time fields; -D: no folder entries; the names in this
# order. Zip stores local time, so the zone is fixed.
(cd "$stage" && TZ=UTC zip -q -X -D -9 "$dist/$win.zip" "${files[@]/#/$win/}")

# ---- Linux: the .deb pair, and the same trees as one tarball ----
tools/release/deb.sh build/package-native "$stage/deb" "$version" "$dist"
linux=capture-filter-$version-linux-x86_64
mkdir -p "$stage/$linux"
for root in "$stage/deb/debian/capture-filter" "$stage/deb/debian/capture-filter-dbgsym"; do
  cp -a "$root/usr/." "$stage/$linux/"
done
settle "$stage/$linux"
tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
  --numeric-owner -C "$stage" -cf - "$linux" | gzip -9 -n >"$dist/$linux.tar.gz"

for f in "$dist/$win.zip" "$dist/$linux.tar.gz" "$dist"/capture-filter*_"$version"_*.deb; do
  echo "package: $(sha256sum "$f" | cut -d' ' -f1)  $f" >&2
done
