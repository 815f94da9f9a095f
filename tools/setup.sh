#!/usr/bin/env bash
# Installs the Debian packages that are missing for the named groups:
#   base   the native build and tests (compiler, cmake, ninja, ccache, GoogleTest, libsndfile,
#          libFLAC and nettle for the join's FLAC, libsoxr, sox, flac, nlohmann-json, libpulse
#          to play the mix, SIMDe to test the AVX-512 conversion on any x86 processor)
#   sound  a sound server for the tests that play (PulseAudio with its tools; each test starts
#          its own private one and stops it)
#   win32  the 32-bit Windows build (clang and lld against the mingw-w64 headers, libraries and
#          C++ library) and wine to run its tests
#   bench  Google Benchmark, libswresample, python3 for the table, clang for its baseline row,
#          ffmpeg as a peer of the render and join rows
#   fuzz   clang with its sanitizer and fuzzer runtimes, coverage tools
#   model  the spin model checker
#   package  the release archives and .debs (tools/package.sh): clang, lld and the mingw-w64
#          headers, libraries and binutils, llvm's PDB reader, zip, unzip, git, dpkg-dev (dpkg-shlibdeps),
#          lintian, python3 and man-db (the man page)
# Usage: tools/setup.sh base [win32 ...]
set -euo pipefail

declare -A groups=(
  [base]="build-essential cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libsndfile1-dev libflac-dev nettle-dev libsoxr-dev sndfile-programs flac sox libsox-fmt-all binutils file nlohmann-json3-dev libpulse-dev libsimde-dev"
  [sound]="pulseaudio pulseaudio-utils libpulse-dev"
  [win32]="clang lld g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386"
  [bench]="libbenchmark-dev libswresample-dev python3 clang ffmpeg"
  [fuzz]="clang libclang-rt-14-dev gcovr"
  [model]="spin"
  [package]="clang lld llvm g++-mingw-w64-i686 binutils-mingw-w64-i686 zip unzip git dpkg-dev lintian python3 man-db file"
)

want=()
need_i386=0
for g in "${@:-base}"; do
  [ -n "${groups[$g]:-}" ] || { echo "setup: unknown group '$g'" >&2; exit 2; }
  for p in ${groups[$g]}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || want+=("$p")
    [[ $p == *:i386 ]] && need_i386=1
  done
done
[ ${#want[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${want[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${want[@]}" >/dev/null
