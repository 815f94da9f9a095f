#!/usr/bin/env bash
# The release archives and packages (tools/package.sh) made twice, from two
# copies of the tree in two folders of different depth, at two times, under
# two umasks and time zones: the zip, the tarball and the two .debs must be
# the same bytes. Then what they hold: the files named in tools/package.sh
# and no others; digests that check; a stripped DLL whose debug link names its
# DWARF file and carries its CRC, and whose debug directory names its PDB by
# the PDB's own GUID and age, a PDB that holds the module's source lines;
# the DLL as a host expects it (tests/win32/check_dll_files.cmake: imports,
# exports, header versions, the PE time from SOURCE_DATE_EPOCH, the version
# resource) with the version of the package's name in its resource, and the
# zip's zrn-host.exe beside its stand-in zrn32.dll; no path of either build
# folder in any file; the Linux tree's ELF files stripped, each with its debug
# file by build ID, its zrn-host, run where it was unpacked, reporting that
# version and commit from the module beside it and recording 0.1 s; and the
# .debs: lintian finds no error and no warning but those listed below with
# their reasons, their Depends hold on this machine, and dpkg installs them
# into a root of their own, where zrn-host records 0.1 s, and removes them,
# leaving nothing behind.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
mingw=i686-w64-mingw32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check_package: $*" >&2; failures=$((failures + 1)); }

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
# The copies have no git history: the commit zrn-host names is given them.
if [ -z "${CAPTURE_COMMIT:-}" ]; then
  CAPTURE_COMMIT=$(git -C "$repo" rev-parse --short=12 HEAD)
  [ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] || CAPTURE_COMMIT+=-modified
fi
export CAPTURE_COMMIT
version=$(sed -n 's/^#define PROVIDER_VERSION_TEXT "\(.*\)"$/\1/p' "$repo/provider/version.h")
arch=$(dpkg --print-architecture)
win=capture-filter-$version-win32
linux=capture-filter-$version-linux-x86_64
deb=capture-filter_${version}_$arch.deb
dbgsym=capture-filter-dbgsym_${version}_$arch.deb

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

for f in "$win.zip" "$linux.tar.gz" "$deb" "$dbgsym"; do
  if ! cmp -s "$work/dist-a/$f" "$work/dist-b/$f"; then
    fail "$f differs between the two builds"
  fi
done
got=$(cd "$work/dist-a" && ls)
want=$(printf '%s\n' "$win.zip" "$linux.tar.gz" "$deb" "$dbgsym" | sort)
[ "$got" = "$want" ] || fail "tools/package.sh wrote [$got], not [$want]"

# What differs, when something does: member by member.
mkdir -p "$work/x-a" "$work/x-b"
for d in a b; do
  unzip -q "$work/dist-$d/$win.zip" -d "$work/x-$d"
  tar -xzf "$work/dist-$d/$linux.tar.gz" -C "$work/x-$d"
  dpkg-deb -R "$work/dist-$d/$deb" "$work/x-$d/deb"
  dpkg-deb -R "$work/dist-$d/$dbgsym" "$work/x-$d/dbgsym"
done
diff -r -q --no-dereference "$work/x-a" "$work/x-b" >&2 || fail "the unpacked archives differ (above)"

x=$work/x-a
want_zip="$win/capture_filter.dll
$win/capture_filter.dll.debug
$win/capture_filter.pdb
$win/EMBEDDING.txt
$win/zrn-host/zrn-host.exe
$win/zrn-host/zrn32.dll
$win/zrn-host/ZRN-HOST.txt
$win/SHA256SUMS"
got=$(unzip -Z1 "$work/dist-a/$win.zip")
[ "$got" = "$want_zip" ] || fail "$win.zip holds [$got], not [$want_zip]"

# The tarball is the two packages' trees below /usr; the debug files are
# named by build ID, one for each ELF file.
want_tar="$linux/
$linux/bin/
$linux/bin/zrn-host
$linux/lib/
$linux/lib/capture-filter/
$linux/lib/capture-filter/capture_filter.so
$linux/lib/capture-filter/libkernel32.so.1
$linux/lib/capture-filter/libzrn32.so.1
$linux/lib/debug/
$linux/lib/debug/.build-id/
$linux/share/
$linux/share/bash-completion/
$linux/share/bash-completion/completions/
$linux/share/bash-completion/completions/zrn-host
$linux/share/doc/
$linux/share/doc/capture-filter/
$linux/share/doc/capture-filter-dbgsym
$linux/share/doc/capture-filter/changelog.gz
$linux/share/doc/capture-filter/copyright
$linux/share/man/
$linux/share/man/man1/
$linux/share/man/man1/zrn-host.1.gz"
listing=$(tar -tzf "$work/dist-a/$linux.tar.gz")
got=$(grep -v -E "^$linux/lib/debug/\.build-id/." <<<"$listing" | sort)
[ "$got" = "$(sort <<<"$want_tar")" ] || fail "$linux.tar.gz holds [$got], not [$want_tar]"
debug_files=$(grep -c -E "^$linux/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$" <<<"$listing" || true)
[ "$debug_files" = 4 ] || fail "$linux.tar.gz holds $debug_files debug files, not 4: [$listing]"
owners=$(tar -tvzf "$work/dist-a/$linux.tar.gz" --numeric-owner | awk '{print $2}' | sort -u)
[ "$owners" = "0/0" ] || fail "$linux.tar.gz has entries owned by [$owners], not 0/0"
# Laid out as the packages are: the same files, below usr/.
for tree in deb dbgsym; do
  (cd "$x/$tree/usr" && find . ! -type d | sort) >"$work/$tree.files"
done
(cd "$x/$linux" && find . ! -type d | sort) >"$work/tar.files"
sort -m "$work/deb.files" "$work/dbgsym.files" | cmp -s - "$work/tar.files" ||
  fail "the tarball's files are not the packages' files below usr/"

(cd "$x/$win" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
section=$(sed -n '/^## For someone embedding the DLL$/,/^## /p' "$repo/README.md" | sed '$d')
[ -n "$section" ] || fail "README.md has no section 'For someone embedding the DLL'"
[[ $(cat "$x/$win/EMBEDDING.txt") == *"$section"* ]] ||
  fail "EMBEDDING.txt does not hold the README's section for embedders"
[[ $(cat "$x/$win/EMBEDDING.txt") == *"$(cat "$repo/tools/release/embedding.txt")"* ]] ||
  fail "EMBEDDING.txt does not hold tools/release/embedding.txt"
# The facts a host's developer needs, as the module has them.
for fact in '"ZRN pipeline filter"' 'its 12 entries' '"Filename"' '"default.wav"' \
  '"Could not create file"' '44-byte header' 'writer thread per driver' '300 ms' \
  '__stdcall' 'zrn-host\zrn-host.exe repair' 'capture_filter.pdb'; do
  grep -qF -- "$fact" "$x/$win/EMBEDDING.txt" || fail "EMBEDDING.txt does not say $fact"
done

dll=$x/$win/capture_filter.dll
# (Each listing read whole first: a grep -q that ends early would end the
# lister by SIGPIPE, which pipefail takes for a failure.)
if grep -q ' \.debug_' <<<"$($mingw-objdump -h "$dll")"; then
  fail "capture_filter.dll still holds debug sections"
fi
grep -q ' \.debug_info' <<<"$($mingw-objdump -h "$x/$win/capture_filter.dll.debug")" ||
  fail "capture_filter.dll.debug holds no .debug_info"
# The link: the file name, padding to 4 bytes, then the file's CRC-32
# (little-endian), the same CRC as gzip's trailer.
$mingw-objcopy --dump-section .gnu_debuglink="$work/link" "$dll" "$work/dll-copy"
link_name=$(tr '\0' '\n' <"$work/link" | head -n 1)
[ "$link_name" = capture_filter.dll.debug ] || fail "the DLL's debug link names '$link_name'"
link_crc=$(tail -c 4 "$work/link" | od -An -tx1 | tr -d ' \n')
file_crc=$(gzip -c <"$x/$win/capture_filter.dll.debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
[ "$link_crc" = "$file_crc" ] || fail "the debug link's CRC $link_crc is not the debug file's $file_crc"

# The PDB: the DLL's debug directory names it, by no folder, with the GUID
# and age the PDB itself holds (its bytes in the record: the first three
# fields little-endian), and it holds the module's lines.
record=$(llvm-readobj --coff-debug-directory "$dll")
grep -qE '^ *PDBFileName: capture_filter\.pdb$' <<<"$record" ||
  fail "the DLL's debug directory does not name capture_filter.pdb: [$record]"
read -r -a g <<<"$(sed -n 's/^ *PDBGUID: (\(.*\))$/\1/p' <<<"$record")"
guid="{${g[3]}${g[2]}${g[1]}${g[0]}-${g[5]}${g[4]}-${g[7]}${g[6]}-${g[8]}${g[9]}-${g[*]:10}}"
guid=${guid// /}
age=$(sed -n 's/^ *PDBAge: //p' <<<"$record")
summary=$(llvm-pdbutil dump -summary "$x/$win/capture_filter.pdb")
grep -qxF "  GUID: $guid" <<<"$summary" || fail "the PDB's GUID is not the DLL's $guid: [$summary]"
grep -qxF "  Age: $age" <<<"$summary" || fail "the PDB's age is not the DLL's $age: [$summary]"
lines=$(llvm-pdbutil dump -l "$x/$win/capture_filter.pdb")
for source in capture/driver_open_close.cpp capture/mix_convert.cpp provider/module_entry.cpp; do
  grep -qF "${source//\//\\}" <<<"$lines" || fail "the PDB holds no lines of $source"
done

cmake -DFILTER="$dll" -DHOST="$x/$win/zrn-host/zrn32.dll" -DTOOL="$x/$win/zrn-host/zrn-host.exe" \
  -DTIMESTAMP="$SOURCE_DATE_EPOCH" -DOBJDUMP=$mingw-objdump -DWINDRES=$mingw-windres \
  -P "$repo/tests/win32/check_dll_files.cmake" >/dev/null || fail "the packaged DLL fails check_dll_files.cmake"
resource=$($mingw-windres -J coff -O rc -i "$dll")
for key in FileVersion ProductVersion; do
  grep -qF "VALUE \"$key\", \"$version\"" <<<"$resource" ||
    fail "the DLL's $key is not $version, the package's version"
done
for f in "$x/$win/zrn-host/zrn-host.exe" "$x/$win/zrn-host/zrn32.dll"; do
  if grep -q ' \.debug_' <<<"$($mingw-objdump -h "$f")"; then fail "$f still holds debug sections"; fi
done

# The zip's tool as a Windows user runs it (under wine, in a prefix of its
# own), with the module beside its folder as ZRN-HOST.txt says: it names the
# release and the commit; a missing module is one line of the tool's voice;
# and repair mends a capture whose last flush was cut, in mid-frame.
if command -v wine >/dev/null; then
  export WINEPREFIX=$work/wine WINEDEBUG=-all
  zw=$x/$win/zrn-host
  wine_tool() {
    local status=0
    (cd "$zw" && wine zrn-host.exe "$@" >"$work/wine.out" 2>&1) || status=$?
    tr -d '\r' <"$work/wine.out"
    return $status
  }
  # Without --module: the tool finds the module in the folder above its own.
  report=$(wine_tool --version)
  grep -qxF "tool_version: $version" <<<"$report" && grep -qxF "tool_commit: $CAPTURE_COMMIT" <<<"$report" ||
    fail "the zip's zrn-host.exe --version reports [$report]"
  said=$(cd "$zw" && wine zrn-host.exe --version --module missing.dll 2>&1 >/dev/null) || true
  said=${said%$'\r'}  # the line end of a Windows text stream
  [[ $said == "zrn-host: cannot load the filter module 'missing.dll': "* && $said != *$'\r'* &&
    $said != *'\r'* && $(wc -l <<<"$said") = 1 ]] ||
    fail "the zip's zrn-host.exe says [$said] for a missing module, not one line"
  wine_tool record --out take.wav --seconds 0.5 --rate 44100 --bits 16 --channels 2 --speed max \
    --quiet >/dev/null ||
    fail "the zip's zrn-host.exe does not record"
  whole=$(stat -c %s "$zw/take.wav" 2>/dev/null || echo 0)
  head -c 17 /dev/zero >>"$zw/take.wav"  # four stereo 16-bit frames and one byte
  report=$(wine_tool repair take.wav)
  grep -qxF "repair: mended" <<<"$report" && [ "$(stat -c %s "$zw/take.wav")" = $((whole + 16)) ] ||
    fail "the zip's zrn-host.exe repair did not mend a cut capture of $whole bytes: [$report]"
  grep -qxF "header: agrees" <<<"$(wine_tool inspect take.wav)" ||
    fail "the zip's zrn-host.exe inspect finds the mended capture's header wrong"
  rm -f "$zw/take.wav"
else
  echo "check_package: wine is not installed; the zip's zrn-host.exe is not run" >&2
fi

# A folder's path left in a file means the build did not map it away; the
# packages' files are read unpacked, the man page uncompressed.
gzip -dc "$x/deb/usr/share/man/man1/zrn-host.1.gz" >"$work/zrn-host.1"
for path in "$one" "$two" "$work"; do
  if grep -r -l -a -F --exclude=zrn-host.1 "$path" "$x" >&2 ||
    grep -l -a -F "$path" "$work/zrn-host.1" >&2; then
    fail "the files above hold the build path $path"
  fi
done

# Every ELF file stripped, with its debug file under its build ID.
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' || continue
  sections=$(readelf -S "$f")
  grep -q ' \.debug_info' <<<"$sections" && fail "$f is not stripped"
  id=$(readelf -n "$f" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')
  debug=$x/$linux/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  sections=$(readelf -S "$debug" 2>/dev/null) || true
  grep -q ' \.debug_info' <<<"$sections" || fail "$f has no debug file $debug"
done < <(find "$x/$linux/bin" "$x/$linux/lib/capture-filter" -type f -print0)

# The tarball's zrn-host, where it was unpacked.
tool=$x/$linux/bin/zrn-host
report=$("$tool" --version) || fail "zrn-host --version from the archive failed"
want="name: Capture Filter
version: $version (0x"
[[ $report == "$want"* ]] || fail "zrn-host --version reports [$report], not version $version"
grep -qxF "tool_version: $version" <<<"$report" || fail "zrn-host --version names no tool_version $version"
grep -qxF "tool_commit: $CAPTURE_COMMIT" <<<"$report" ||
  fail "zrn-host --version does not name the commit $CAPTURE_COMMIT: [$report]"
mkdir -p "$work/unpacked"
"$repo/tests/release/run_installed.sh" "$x/$linux" "$work/unpacked" || fail "the unpacked tarball does not run (above)"

# ---- the .debs ----
control=$(dpkg-deb -f "$work/dist-a/$deb")
depends=$(dpkg-deb -f "$work/dist-a/$deb" Depends)
for need in libc6 libsndfile1 libsoxr0 libstdc++6 libgcc-s1; do
  [[ ", $depends," == *", $need "* || ", $depends," == *", $need,"* ]] ||
    fail "Depends [$depends] does not name $need"
done
# Each dependency holds on this machine, where the package is installed below.
IFS=',' read -r -a alternatives <<<"$depends"
for d in "${alternatives[@]}"; do
  d=${d# }
  name=${d%% *}
  have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || { fail "$name ($d) is not installed"; continue; }
  if [[ $d =~ \((\>=|=|\<=|\>\>|\<\<)\ (.*)\) ]]; then
    case ${BASH_REMATCH[1]} in '>=') op=ge ;; '<=') op=le ;; '=') op=eq ;; '>>') op=gt ;; *) op=lt ;; esac
    dpkg --compare-versions "$have" "$op" "${BASH_REMATCH[2]}" || fail "$name $have does not meet $d"
  fi
done
[ "$(dpkg-deb -f "$work/dist-a/$dbgsym" Depends)" = "capture-filter (= $version)" ] ||
  fail "the dbgsym package does not depend on capture-filter (= $version)"

# lintian: no error, and no warning but these, each for its reason:
#   copyright-without-copyright-notice  the tree names no copyright holder, and
#       the copyright file says so rather than name one.
# Its notes (I:) are shown, not held: hardening-no-bindnow and
# hardening-no-fortify-functions, since the package builds with the flags of
# the native build the suite tests, not with dpkg-buildflags' hardening.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 --display-info "$work/dist-a/$deb" "$work/dist-a/$dbgsym" \
    >"$work/lintian.txt" 2>&1 || true
  known='^W: capture-filter: copyright-without-copyright-notice$'
  if grep -E '^[EW]: ' "$work/lintian.txt" | grep -v -E "$known" >"$work/lintian-unknown.txt"; then
    cat "$work/lintian-unknown.txt" >&2
    fail "lintian reports the errors or warnings above"
  fi
  grep -E '^[EWI]: ' "$work/lintian.txt" | sed 's/^/check_package: lintian: /' >&2 || true
else
  fail "lintian is not installed (tools/setup.sh package)"
fi

# Installed by dpkg into a root of its own (an empty dpkg database: the
# machine's own is not touched, and its libraries serve the program), then
# removed.
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-not-root --force-depends --log=/dev/null "$@"; }
dpkg_root -i "$work/dist-a/$deb" "$work/dist-a/$dbgsym" >"$work/dpkg.txt" 2>&1 ||
  fail "dpkg -i failed: $(cat "$work/dpkg.txt")"
mkdir -p "$work/installed"
"$repo/tests/release/run_installed.sh" "$root/usr" "$work/installed" ||
  fail "the installed package does not run (above)"
dpkg_root -r capture-filter-dbgsym capture-filter >>"$work/dpkg.txt" 2>&1 ||
  fail "dpkg -r failed: $(cat "$work/dpkg.txt")"
left=$(find "$root/usr" ! -type d 2>/dev/null || true)
[ -z "$left" ] || fail "dpkg -r left [$left]"
status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}${Package}\n' 2>/dev/null | grep -v '^un' || true)
[ -z "$status" ] || fail "dpkg still lists [$status] after the removal"

if [ $failures -ne 0 ]; then
  echo "check_package: $failures failures" >&2
  exit 1
fi
echo "check_package: $win.zip, $linux.tar.gz, $deb and $dbgsym are the same bytes from both folders" >&2
