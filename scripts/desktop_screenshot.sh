#!/usr/bin/env bash
# Shows the desktop window on a display of its own (Xvfb) against the
# development local service, waits until the desktop page has called every
# operation of the page bridge and reported to the service, then saves a
# screenshot of the window and prints what the run measured: the time from
# the start of the program to the page's report, and the memory (resident
# set) of the window's process tree.
#
#   bash scripts/desktop_screenshot.sh [BUILD_DIR] [OUT_PNG]
#   bash scripts/desktop_screenshot.sh --windows [BUILD_DIR] [OUT_PNG]
#
# BUILD_DIR defaults to build/default (QuillonClient-dev-win32-standin and
# quillon_dev_local_service-win32-standin must be built), OUT_PNG to
# docs/desktop_window.png. Everything the run writes (home folder, data
# folder, logs) lives in a temporary folder that is removed at the end.
#
# --windows: QuillonClient.exe of a Windows build (default build/windows,
# built with its tests) under Wine, driven by the test's stand-in WebView2
# engine (tests/ui/webview2_standin) in a copy of the program's folder: no
# WebView2 Runtime can be had here, so the window's client area shows what
# the stand-in draws (the page's calls and the answers), not a page. The
# stand-in plays the desktop page's five calls against the development local
# service built for Windows; the screenshot is taken once all five are
# answered, to OUT_PNG (default docs/desktop_window_windows.png). The Wine
# prefix is BUILD_DIR/wine-prefix-screenshot; the data it gets is removed at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--windows" ]; then
  shift
  exec bash scripts/lib/desktop_screenshot_windows.sh "$@"
fi
build=$(realpath "${1:-build/default}")
out=$(realpath -m "${2:-docs/desktop_window.png}")
client="$build/src/QuillonClient-dev-win32-standin"
service="$build/tools/quillon_dev_local_service-win32-standin"

root=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

export HOME="$root/home" ALLUSERSPROFILE="$root/programdata"
data="$ALLUSERSPROFILE/Nimbrel/Quillon"
mkdir -p "$HOME" "$root/work" "$data"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
token=$(/usr/bin/python3 -c 'import base64, os; print(base64.urlsafe_b64encode(os.urandom(32)).decode())')
printf '[INTERNAL]\nport = %s\ntoken = %s\nshow_fd_access = True\n\n' "$port" "$token" >"$data/internal"
cd "$root/work"

"$service" --record "$root/requests.jsonl" >"$root/service.out" 2>&1 &
pids+=($!)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$root/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$root/display")"
# Under Xvfb the engine's DMA-BUF renderer draws nothing a screen grab sees.
export WEBKIT_DISABLE_DMABUF_RENDERER=1

start=$(date +%s.%N)
"$client" >"$root/client.out" 2>&1 &
client_pid=$!
pids+=($client_pid)
reported=""
for _ in $(seq 1 1200); do
  if grep -q '"/desktop/results"' "$root/requests.jsonl" 2>/dev/null; then
    reported=$(date +%s.%N)
    break
  fi
  sleep 0.05
done
if [ -z "$reported" ]; then
  echo "the desktop page did not report within 60 s" >&2
  cat "$root/client.out" >&2
  exit 1
fi
tree_kib=$(ps -o rss= -p "$client_pid" --ppid "$client_pid" | awk '{s += $1} END {print s}')
# Let the page draw its last line before the grab.
sleep 1
mkdir -p "$(dirname "$out")"
import -window root -crop 800x600+0+0 +repage -strip "$out"
echo "page report after: $(/usr/bin/python3 -c "print(round($reported - $start, 2))") s"
echo "process tree resident memory: $((tree_kib / 1024)) MiB"
echo "report: $(grep '"/desktop/results"' "$root/requests.jsonl")"
echo "screenshot: $out"
