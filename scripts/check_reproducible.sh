#!/usr/bin/env bash
# Builds the product twice, clean, in two different build folders, and
# checks that the binaries are byte-identical: Linux `QuillonCLI` with the
# release settings and, when the Windows dependencies are present,
# `QuillonCLI.exe` with the windows-release ones (QUILLON_REPRO_WINDOWS=1
# insists on it, 0 leaves it out).
# Only the product target is built (no tests, no benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
work="$root/build/reproducible"
rm -rf "$work"
trap 'rm -rf "$work"' EXIT

# build_twice NAME TARGET_FILE CMAKE_ARGS...: two clean builds, one compare.
build_twice() {
  local name="$1" file="$2"
  shift 2
  local dir
  for dir in "$work/$name-one" "$work/elsewhere/$name-two"; do
    cmake -S "$root" -B "$dir" -G Ninja -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF \
      "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" --target QuillonCLI >/dev/null
  done
  if cmp "$work/$name-one/$file" "$work/elsewhere/$name-two/$file"; then
    echo "$name: $file is the same in both builds ($(sha256sum <"$work/$name-one/$file" | cut -c1-16))"
  else
    echo "$name: $file differs between two clean builds" >&2
    exit 1
  fi
}

build_twice linux src/QuillonCLI -DCMAKE_BUILD_TYPE=RelWithDebInfo
windows="${QUILLON_REPRO_WINDOWS:-auto}"
if [ "$windows" = auto ]; then
  windows=0
  compgen -G "${QUILLON_MINGW_CACHE:-/var/cache/quillon-mingw}/gcc-*/.done-headers" >/dev/null && windows=1
fi
if [ "$windows" = 1 ]; then
  build_twice windows src/QuillonCLI.exe -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake"
fi
