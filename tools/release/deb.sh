#!/usr/bin/env bash
# Makes the Debian packages of a native build, as tools/package.sh calls it:
#   capture-filter_VERSION_ARCH.deb         /usr/bin/zrn-host; the module and the two
#       stand-ins, private libraries, in /usr/lib/capture-filter/ (the program's
#       RUNPATH and its module lookup both lead there); the man page zrn-host.1
#       made from the tool's manual (manual_to_man.py); the bash completion; the
#       copyright file. Every ELF file stripped as dh_strip strips it.
#   capture-filter-dbgsym_VERSION_ARCH.deb  their debug files, by build ID, in
#       /usr/lib/debug/.build-id/, where gdb looks.
# Depends comes from dpkg-shlibdeps. The package trees are left in STAGE, as
# a Debian build lays them out (STAGE/debian/capture-filter,
# STAGE/debian/capture-filter-dbgsym), for the tarball.
# Entries are sorted, owned by root and dated SOURCE_DATE_EPOCH, so that one
# commit makes the same bytes.
# Usage: tools/release/deb.sh BUILD_DIR STAGE VERSION DIST
set -euo pipefail
build=$1
stage=$(mkdir -p "$2" && cd "$2" && pwd)
version=$3
dist=$4
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$(dirname "$here")")
: "${SOURCE_DATE_EPOCH:?}"
fail() { echo "deb: $*" >&2; exit 2; }

name=capture-filter
arch=$(dpkg --print-architecture)
# The tree names no maintainer address; the reserved .invalid domain says so.
maintainer="The Capture Filter project <capture-filter@maintainers.invalid>"
main=$stage/debian/$name
dbg=$stage/debian/$name-dbgsym
rm -rf "$stage"
mkdir -p "$main/DEBIAN" "$dbg/DEBIAN"

cmake --install "$build" --prefix "$main/usr" >/dev/null
[ -x "$main/usr/bin/zrn-host" ] || fail "the install put no usr/bin/zrn-host in $main"
[ -f "$main/usr/lib/$name/capture_filter.so" ] || fail "the install put the module elsewhere"

# Each ELF file: its debug part to the dbgsym tree under its build ID, then
# stripped as dh_strip strips (programs whole, libraries of what they do not
# export), without the .comment and .note sections.
build_ids=()
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' || continue
  id=$(readelf -n "$f" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')
  [ ${#id} -gt 2 ] || fail "$f has no build ID"
  debug=$dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  mkdir -p "$(dirname "$debug")"
  objcopy --only-keep-debug --compress-debug-sections "$f" "$debug"
  case $f in
    *.so) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
    *) strip --remove-section=.comment --remove-section=.note "$f" ;;
  esac
  objcopy --add-gnu-debuglink="$debug" "$f"
  build_ids+=("$id")
done < <(find "$main/usr" -type f -print0 | sort -z)

# The man page, the completion and the documents.
doc=$main/usr/share/doc/$name
mkdir -p "$main/usr/share/man/man1" "$main/usr/share/bash-completion/completions" "$doc"
python3 "$here/manual_to_man.py" "$src/tools/zrn-host/README.md" "$version" |
  gzip -9 -n >"$main/usr/share/man/man1/zrn-host.1.gz"
cp "$src/tools/zrn-host/completion.bash" "$main/usr/share/bash-completion/completions/zrn-host"
cp "$here/copyright" "$doc/copyright"
date=$(date -u -d "@$SOURCE_DATE_EPOCH" -R)
printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$name" "$version" "$version" "$maintainer" "$date" | gzip -9 -n >"$doc/changelog.gz"
mkdir -p "$dbg/usr/share/doc"
ln -s "$name" "$dbg/usr/share/doc/$name-dbgsym"

# Depends: what the ELF files need from other packages. dpkg-shlibdeps reads
# debian/control and knows the files under debian/NAME as this package's own,
# so it finds libzrn32.so and libkernel32.so there (-l) and asks nothing of
# them.
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$stage/debian/control"
elves=()
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' && elves+=("debian/$name/${f#"$main"/}")
done < <(find "$main/usr" -type f -print0 | sort -z)
depends=$(cd "$stage" && dpkg-shlibdeps -O -l"debian/$name/usr/lib/$name" "${elves[@]}" 2>"$stage/shlibdeps.err" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$stage/shlibdeps.err" >&2; fail "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || { cat "$stage/shlibdeps.err" >&2; fail "dpkg-shlibdeps found no Depends"; }
if [ -s "$stage/shlibdeps.err" ]; then
  cat "$stage/shlibdeps.err" >&2
  fail "dpkg-shlibdeps warned (above)"
fi
rm -f "$stage/debian/control" "$stage/shlibdeps.err"

# The size in KiB that dpkg-gencontrol would count: each file's size rounded
# up, one for each folder and link.
installed_size() {
  find "$1" -path "$1/DEBIAN" -prune -o \( -type f -printf '%s\n' \) -o \( ! -path "$1" -printf '1024\n' \) |
    awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }'
}

cat >"$main/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(installed_size "$main")
Depends: $depends
Section: sound
Priority: optional
Description: record a sound host's mix through a plug-in filter to WAV
 zrn-host records through Capture Filter, a plug-in module for the host
 sound library zrn32 that writes what the host's mixer produces for a
 driver into a PCM WAV file. It runs the real module on a stand-in host
 library, and reads its files back: it inspects them, mends a capture that
 a crash cut short, and joins parts into one file.
 .
 The module and the stand-in host and kernel libraries are private to the
 tool, in /usr/lib/capture-filter.
EOF
cat >"$dbg/DEBIAN/control" <<EOF
Package: $name-dbgsym
Source: $name
Version: $version
Auto-Built-Package: debug-symbols
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(installed_size "$dbg")
Depends: $name (= $version)
Section: debug
Priority: optional
Description: debug symbols for $name
Build-Ids: ${build_ids[*]}
EOF

for root in "$main" "$dbg"; do
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -perm -u+x -exec chmod 0755 {} +
  find "$root" -type f ! -perm -u+x -exec chmod 0644 {} +
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  package=$(sed -n 's/^Package: //p' "$root/DEBIAN/control")
  # dpkg-deb sorts the entries and dates the ar members SOURCE_DATE_EPOCH.
  dpkg-deb --root-owner-group -Zxz --build "$root" "$dist/${package}_${version}_$arch.deb" >/dev/null
done
