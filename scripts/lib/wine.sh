#!/usr/bin/env bash
# Sourced by the scripts that run Windows builds under Wine.
#
# wine_prepare BUILD: a Wine prefix of the build's own (BUILD/wine-prefix), a
# persistent wineserver (stopped when the calling script exits), Wine's
# helper processes started with their output detached, and the FIPS
# provider's fipsmodule.cnf made under Wine by the openssl.exe built with it,
# then put beside every program of the build (the shipped layout: packaged
# programs take the module only from their own folder). Exports WINE,
# WINESERVER, WINEPREFIX and QUILLON_WINE.

# wine_environment PREFIX: the Wine programs and the settings every Wine call
# of the scripts runs with, for the prefix PREFIX. Exports WINE, WINESERVER,
# WINEPREFIX, WINEARCH, WINEDEBUG and WINEDLLOVERRIDES; no display.
wine_environment() {
  WINE=/usr/lib/wine/wine64
  WINESERVER=/usr/lib/wine/wineserver64
  [ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
  export WINE WINESERVER
  export WINEPREFIX="$1"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No Mono or Gecko install prompts: installers and programs need neither.
  # No menu builder: an installer's Start-menu shortcut stays in the prefix,
  # and nothing of a test reaches this machine's desktop menus.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
}

# wine_machine PREFIX: a fresh Wine prefix of its own at PREFIX, a "machine"
# for an installer: its persistent wineserver (stopped, with every process
# of the prefix, when the calling script exits) and Wine's helper processes
# started with their output detached. Exports WINE, WINESERVER, WINEPREFIX.
#
# The server runs in the foreground of a background job of the calling
# script, so its id is known.
wine_machine() {
  wine_environment "$1"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" --foreground --persistent </dev/null >/dev/null 2>&1 &
  wine_machine_server=$!
  trap wine_machine_stop EXIT
  # The helper processes (services, explorer, ...) start now with their
  # output on /dev/null, so none inherits a test runner's pipe and holds it open.
  wine_call 300 wineboot --init </dev/null >/dev/null 2>&1
}

# The server ends every process of the prefix (Wine's helpers do not end on
# their own when it goes), then the server itself ends, or is ended by its id.
wine_machine_stop() {
  timeout 30 "$WINESERVER" --kill </dev/null >/dev/null 2>&1 || true
  local i
  for i in $(seq 1 100); do
    kill -0 "$wine_machine_server" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$wine_machine_server" 2>/dev/null || true
  wait "$wine_machine_server" 2>/dev/null || true
}

# The Windows name of a path: Wine maps drive Z: to the root folder.
win_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# wine_call SECONDS PROGRAM ARGS...: one Wine call with a time-out.
wine_call() {
  local seconds="$1"
  shift
  timeout --kill-after=10 "$seconds" "$WINE" "$@"
}

stop_wineserver() {
  timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
}

wine_prepare() {
  local build start prefix fips_dir
  build="$(cd "$1" && pwd)"
  prefix="$(sed -n 's/^QUILLON_MINGW_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
  wine_environment "$build/wine-prefix"
  export QUILLON_WINE="$WINE"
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
  fips_dir="$build/fips"
  mkdir -p "$fips_dir"
  install -m 0755 "$prefix/fips/fips.dll" "$fips_dir/fips.dll"
  rm -f "$fips_dir/fipsmodule.cnf"
  if ! wine_call 120 "$prefix/bin/openssl.exe" fipsinstall \
    -module "$(win_path "$fips_dir/fips.dll")" -out "$(win_path "$fips_dir/fipsmodule.cnf")" \
    -provider_name fips </dev/null >"$fips_dir/fipsinstall.log" 2>&1; then
    cat "$fips_dir/fipsinstall.log" >&2
    return 1
  fi
  find "$build" \( -path "$WINEPREFIX" -o -name CMakeFiles \) -prune -o -name '*.exe' -printf '%h\n' |
    sort -u |
    while read -r dir; do
      install -m 0644 "$fips_dir/fips.dll" "$fips_dir/fipsmodule.cnf" "$dir/"
    done
  echo "fipsinstall: $((SECONDS - start)) s"
}
