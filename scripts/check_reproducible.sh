#!/usr/bin/env bash
# Builds the product twice, clean, in two different build folders, and
# checks that the binaries are byte-identical: Linux `QuillonCLI` as the
# `release` preset builds it and, when the Windows dependencies are present,
# `QuillonCLI.exe` and `QuillonClient.exe` as the `windows-release` preset
# builds them, and the SDK's reference documentation of each
# (QUILLON_REPRO_WINDOWS=1 insists on it, 0 leaves it out).
#
# The first build of each is the preset's own tree (build/release,
# build/windows-release): it is the tree that ships, and it stays for the
# stages that test and package it. The second, elsewhere, is deleted.
# Only the product target and the documentation are built and compared
# here; building the rest of the tree afterwards does not touch the compared
# binary (ninja relinks it only when its own inputs change). The binaries
# compared are the unsigned ones: signing works on the packages' staged
# copies (cmake/authenticode.cmake), and signs alike when run again
# (scripts/test_windows_signing.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
work="$root/build/reproducible"
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
# No compiler cache: each build compiles every file itself.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER

# build_twice PRESET TARGET_FILE...: the preset's tree clean, a second tree
# elsewhere with the same settings, one compare per file (each the program
# of the target named as the file, without its extension).
build_twice() {
  local preset="$1"
  shift
  local first="$root/build/$preset" second="$work/elsewhere/$preset-two"
  local targets=() file
  for file in "$@"; do
    file="${file##*/}"
    targets+=("${file%.exe}")
  done
  rm -rf "$first"
  local dir
  for dir in "$first" "$second"; do
    cmake --preset "$preset" -B "$dir" >/dev/null
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}" quillon_sdk_docs >/dev/null
  done
  for file in "$@"; do
    if cmp "$first/$file" "$second/$file"; then
      echo "$preset: $file is the same in both builds ($(sha256sum <"$first/$file" | cut -c1-16))"
    else
      echo "$preset: $file differs between two clean builds" >&2
      exit 1
    fi
  done
  # The SDK's reference documentation, which its packages carry.
  if diff -r "$first/sdk-docs/html" "$second/sdk-docs/html" >/dev/null; then
    echo "$preset: the SDK's reference documentation is the same in both builds"
  else
    echo "$preset: the SDK's reference documentation differs between two clean builds" >&2
    exit 1
  fi
  rm -rf "$second"
}

build_twice release src/QuillonCLI
windows="${QUILLON_REPRO_WINDOWS:-auto}"
if [ "$windows" = auto ]; then
  windows=0
  compgen -G "${QUILLON_MINGW_CACHE:-/var/cache/quillon-mingw}/gcc-*/.done-headers" >/dev/null && windows=1
fi
if [ "$windows" = 1 ]; then
  # The desktop program too, with the WebView2 loader it ships beside it.
  build_twice windows-release src/QuillonCLI.exe src/QuillonClient.exe
fi
