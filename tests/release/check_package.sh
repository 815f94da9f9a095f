#!/usr/bin/env bash
# The release archives (tools/package.sh) made twice, from two copies of the
# tree in two folders of different depth, at two times, under two umasks and
# time zones: the archives must be the same bytes. Then what they hold: the
# files named in tools/package.sh and no others; digests that check; a
# stripped DLL whose debug link names its debug file and carries its CRC; the
# DLL as a host expects it (tests/win32/check_dll_files.cmake: imports,
# exports, header versions, the PE time from SOURCE_DATE_EPOCH, the version
# resource) with the version of the package's name in its resource; no path
# of either build folder in any file; and the Linux tree's zrn-host, run where
# it was unpacked, reporting that version from the module beside it and
# recording 0.1 s.
# Usage: tests/release/check_package.sh   (from ./run test; jobs from CMAKE_BUILD_PARALLEL_LEVEL)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
mingw=i686-w64-mingw32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check_package: $*" >&2; failures=$((failures + 1)); }

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^#define PROVIDER_VERSION_TEXT "\(.*\)"$/\1/p' "$repo/provider/version.h")
win=capture-filter-$version-win32
linux=capture-filter-$version-linux-x86_64

# The tree as it stands (tracked and new files, not what .gitignore leaves
# out), copied without its history or build folders.
copy_tree() {
  mkdir -p "$1"
  (cd "$repo" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$1"
}
one=$work/a
two=$work/second/copy/of/the/tree
copy_tree "$one"
copy_tree "$two"
echo "check_package: building in $one" >&2
(cd "$one" && umask 022 && TZ=UTC tools/package.sh "$work/dist-a" >/dev/null)
echo "check_package: building again in $two" >&2
(cd "$two" && umask 077 && TZ=Asia/Kathmandu tools/package.sh "$work/dist-b" >/dev/null)

for f in "$win.zip" "$linux.tar.gz"; do
  if ! cmp -s "$work/dist-a/$f" "$work/dist-b/$f"; then
    fail "$f differs between the two builds"
  fi
done

# What differs, when something does: member by member.
mkdir -p "$work/x-a" "$work/x-b"
for d in a b; do
  unzip -q "$work/dist-$d/$win.zip" -d "$work/x-$d"
  tar -xzf "$work/dist-$d/$linux.tar.gz" -C "$work/x-$d"
done
diff -r -q "$work/x-a" "$work/x-b" >&2 || fail "the unpacked archives differ (above)"

x=$work/x-a
want_zip="$win/capture_filter.dll
$win/capture_filter.dll.debug
$win/EMBEDDING.txt
$win/SHA256SUMS"
got=$(unzip -Z1 "$work/dist-a/$win.zip")
[ "$got" = "$want_zip" ] || fail "$win.zip holds [$got], not [$want_zip]"
want_tar="$linux/
$linux/bin/
$linux/bin/zrn-host
$linux/lib/
$linux/lib/capture-filter/
$linux/lib/capture-filter/capture_filter.so
$linux/lib/libkernel32.so
$linux/lib/libzrn32.so"
got=$(tar -tzf "$work/dist-a/$linux.tar.gz")
[ "$got" = "$want_tar" ] || fail "$linux.tar.gz holds [$got], not [$want_tar]"
owners=$(tar -tvzf "$work/dist-a/$linux.tar.gz" --numeric-owner | awk '{print $2}' | sort -u)
[ "$owners" = "0/0" ] || fail "$linux.tar.gz has entries owned by [$owners], not 0/0"

(cd "$x/$win" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
section=$(sed -n '/^## For someone embedding the DLL$/,/^## /p' "$repo/README.md" | sed '$d')
[ -n "$section" ] || fail "README.md has no section 'For someone embedding the DLL'"
[[ $(cat "$x/$win/EMBEDDING.txt") == *"$section"* ]] ||
  fail "EMBEDDING.txt does not hold the README's section for embedders"

dll=$x/$win/capture_filter.dll
if $mingw-objdump -h "$dll" | grep -q ' \.debug_'; then
  fail "capture_filter.dll still holds debug sections"
fi
$mingw-objdump -h "$x/$win/capture_filter.dll.debug" | grep -q ' \.debug_info' ||
  fail "capture_filter.dll.debug holds no .debug_info"
# The link: the file name, padding to 4 bytes, then the file's CRC-32
# (little-endian), the same CRC as gzip's trailer.
$mingw-objcopy --dump-section .gnu_debuglink="$work/link" "$dll" "$work/dll-copy"
link_name=$(tr '\0' '\n' <"$work/link" | head -n 1)
[ "$link_name" = capture_filter.dll.debug ] || fail "the DLL's debug link names '$link_name'"
link_crc=$(tail -c 4 "$work/link" | od -An -tx1 | tr -d ' \n')
file_crc=$(gzip -c <"$x/$win/capture_filter.dll.debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
[ "$link_crc" = "$file_crc" ] || fail "the debug link's CRC $link_crc is not the debug file's $file_crc"

cmake -DFILTER="$dll" -DHOST="$one/build/package-win32/bin/zrn32.dll" \
  -DTIMESTAMP="$SOURCE_DATE_EPOCH" -DOBJDUMP=$mingw-objdump -DWINDRES=$mingw-windres \
  -P "$repo/tests/win32/check_dll_files.cmake" >/dev/null || fail "the packaged DLL fails check_dll_files.cmake"
resource=$($mingw-windres -J coff -O rc -i "$dll")
for key in FileVersion ProductVersion; do
  grep -qF "VALUE \"$key\", \"$version\"" <<<"$resource" ||
    fail "the DLL's $key is not $version, the package's version"
done

# A folder's path left in a file means the build did not map it away.
for path in "$one" "$two" "$work"; do
  if grep -r -l -a -F "$path" "$x" >&2; then
    fail "the files above hold the build path $path"
  fi
done

tool=$x/$linux/bin/zrn-host
report=$("$tool" --version) || fail "zrn-host --version from the archive failed"
want="name: Capture Filter
version: $version (0x"
[[ $report == "$want"* ]] || fail "zrn-host --version reports [$report], not version $version"
grep -qxF "module: $x/$linux/lib/capture-filter/capture_filter.so" <<<"$report" ||
  fail "zrn-host --version did not load the module of the archive: [$report]"
"$tool" record --out "$work/take.wav" --seconds 0.1 --speed max >"$work/take.txt" 2>/dev/null ||
  fail "a 0.1 s record with the archive's zrn-host failed: $(cat "$work/take.txt")"
grep -qx "loss: none" "$work/take.txt" || fail "the archive's 0.1 s record lost frames"

if [ $failures -ne 0 ]; then
  echo "check_package: $failures failures" >&2
  exit 1
fi
echo "check_package: $win.zip and $linux.tar.gz are the same bytes from both folders" >&2
