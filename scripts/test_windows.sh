#!/usr/bin/env bash
# Builds the Windows binaries (CMake preset "windows", MinGW-w64) and runs
# their tests under Wine, reporting through ctest: one Wine process per test
# binary, a persistent wineserver, a Wine prefix of the build's own, Wine's
# helper processes started first with their output detached, and a time-out
# around every Wine call.
#
# The FIPS provider's fipsmodule.cnf is made here, under Wine, by the
# openssl.exe built with it: the module's self-tests run on this "machine".
#
#   QUILLON_MINGW_CACHE  cache of the cross-built dependencies (see
#                        scripts/setup_windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="$ROOT/build/windows"

bash scripts/setup_windows.sh

echo "== build (windows)"
start=$SECONDS
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
echo "windows build: $((SECONDS - start)) s"

# shellcheck source=lib/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/wine.sh"
wine_prepare "$BUILD"

echo "== cloud peers (this machine's fake cloud, for the Windows tests of the cloud road)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target quillon_fake_cloud
export QUILLON_FAKE_CLOUD="$ROOT/build/default/tools/quillon_fake_cloud"

echo "== tests (windows, under Wine)"
start=$SECONDS
timeout --kill-after=30 3600 ctest --preset windows </dev/null
echo "windows tests: $((SECONDS - start)) s"
