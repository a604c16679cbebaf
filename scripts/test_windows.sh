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

PREFIX="$(sed -n 's/^QUILLON_MINGW_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

export WINEPREFIX="$BUILD/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko install prompts: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
export QUILLON_WINE="$WINE"
unset DISPLAY WAYLAND_DISPLAY

# The Windows name of a path: Wine maps drive Z: to the root folder.
win_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# wine SECONDS PROGRAM ARGS...: one Wine call with a time-out.
wine_call() {
  local seconds="$1"
  shift
  timeout --kill-after=10 "$seconds" "$WINE" "$@"
}

stop_wineserver() {
  timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
}
trap stop_wineserver EXIT

echo "== wine prefix"
start=$SECONDS
mkdir -p "$WINEPREFIX"
# Persistent: the server stays between the test processes, so each starts warm.
timeout 30 "$WINESERVER" -p </dev/null >/dev/null 2>&1
# The helper processes (services, explorer, ...) start now with their output
# on /dev/null, so none inherits a test runner's pipe and holds it open.
wine_call 300 wineboot --init </dev/null >/dev/null 2>&1
echo "wine prefix ready: $((SECONDS - start)) s"

echo "== FIPS provider under Wine"
start=$SECONDS
FIPS_DIR="$BUILD/fips"
mkdir -p "$FIPS_DIR"
install -m 0755 "$PREFIX/fips/fips.dll" "$FIPS_DIR/fips.dll"
rm -f "$FIPS_DIR/fipsmodule.cnf"
if ! wine_call 120 "$PREFIX/bin/openssl.exe" fipsinstall \
  -module "$(win_path "$FIPS_DIR/fips.dll")" -out "$(win_path "$FIPS_DIR/fipsmodule.cnf")" \
  -provider_name fips </dev/null >"$FIPS_DIR/fipsinstall.log" 2>&1; then
  cat "$FIPS_DIR/fipsinstall.log" >&2
  exit 1
fi
# The shipped layout: the module and its configuration beside the programs.
for dir in "$BUILD/src" "$BUILD/tools"; do
  install -m 0644 "$FIPS_DIR/fips.dll" "$FIPS_DIR/fipsmodule.cnf" "$dir/"
done
echo "fipsinstall: $((SECONDS - start)) s"

echo "== cloud peers (this machine's fake cloud, for the Windows tests of the cloud road)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target quillon_fake_cloud
export QUILLON_FAKE_CLOUD="$ROOT/build/default/tools/quillon_fake_cloud"

echo "== tests (windows, under Wine)"
start=$SECONDS
# Test binaries live elsewhere than the module: they are told where it is.
QUILLON_FIPS_MODULE_DIR="$(win_path "$FIPS_DIR")" \
  timeout --kill-after=30 3600 ctest --preset windows </dev/null
echo "windows tests: $((SECONDS - start)) s"
