#!/usr/bin/env bash
# The Windows variant of scripts/desktop_screenshot.sh (which says what it
# does): bash scripts/desktop_screenshot.sh --windows [BUILD_DIR] [OUT_PNG]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/windows}")
out=$(realpath -m "${2:-docs/desktop_window_windows.png}")
client="$build/src/QuillonClient.exe"
service="$build/tools/quillon_dev_local_service.exe"
standin="$build/tests/ui/webview2_standin.dll"
for f in "$client" "$service" "$standin"; do
  [ -f "$f" ] || { echo "missing $f: build the Windows preset with its tests" >&2; exit 1; }
done

# shellcheck source=wine.sh
source scripts/lib/wine.sh
# fipsmodule.cnf beside the programs, made under Wine (headless).
wine_prepare "$build" >/dev/null
stop_wineserver

root=$(mktemp -d)
pids=()
export WINEPREFIX="$build/wine-prefix-screenshot"
data="$WINEPREFIX/drive_c/ProgramData/Nimbrel"
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_wineserver
  [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root" "$data" "$WINEPREFIX/drive_c/users/$(id -un)/.Quillon"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$root/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$root/display")"
mkdir -p "$WINEPREFIX"
timeout 30 "$WINESERVER" -p </dev/null >/dev/null 2>&1
wine_call 300 wineboot --init </dev/null >/dev/null 2>&1

# The machine: the internal file, the program's folder with the stand-in as
# its loader, the stand-in's script.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
token=$(/usr/bin/python3 -c 'import base64, os; print(base64.urlsafe_b64encode(os.urandom(32)).decode())')
mkdir -p "$data/Quillon" "$root/program"
printf '[INTERNAL]\r\nport = %s\r\ntoken = %s\r\nshow_fd_access = True\r\n\r\n' "$port" "$token" \
  >"$data/Quillon/internal"
cp "$client" "$build/src/fips.dll" "$build/src/fipsmodule.cnf" "$root/program/"
cp "$standin" "$root/program/WebView2Loader.dll"
release=$(win_path "$root/release")
cat >"$root/script.json" <<EOF
{"steps": [
  {"call": "get_token"}, {"call": "encrypt_data", "args": [42]},
  {"call": "can_show_full_disk_prompt"}, {"call": "open_full_disk_system_pref"},
  {"call": "mark_dont_show_full_disk"},
  {"await_replies": 5, "seconds": 60},
  {"await_file": "${release//\\/\\\\}", "seconds": 60},
  {"close": true}]}
EOF

cd "$root"
wine_call 120 "$service" --record "$(win_path "$root/requests.jsonl")" --no-cloud \
  >"$root/service.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do grep -q "listening on" "$root/service.out" 2>/dev/null && break; sleep 0.1; done

start=$(date +%s.%N)
QUILLON_WEBVIEW2_STANDIN_SCRIPT=$(win_path "$root/script.json") \
  QUILLON_WEBVIEW2_STANDIN_TRANSCRIPT=$(win_path "$root/transcript.jsonl") \
  wine_call 120 "$root/program/QuillonClient.exe" >"$root/client.out" 2>&1 &
client_pid=$!
pids+=($client_pid)
answered=""
for _ in $(seq 1 1200); do
  if [ "$(grep -c '"event":"answer"' "$root/transcript.jsonl" 2>/dev/null)" = 5 ]; then
    answered=$(date +%s.%N)
    break
  fi
  sleep 0.05
done
if [ -z "$answered" ]; then
  echo "the five calls were not answered within 60 s" >&2
  tail -5 "$root/transcript.jsonl" >&2 || true
  exit 1
fi
# Let the stand-in draw its last line before the grab.
sleep 1
mkdir -p "$(dirname "$out")"
import -window "Quillon Download Client" -strip "$out"
touch "$root/release"
status=0
wait "$client_pid" || status=$?
echo "five answers after: $(/usr/bin/python3 -c "print(round($answered - $start, 2))") s"
echo "program status after closing: $status"
echo "screenshot: $out"
