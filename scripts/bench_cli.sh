#!/usr/bin/env bash
# Measures the wall time of `QuillonCLI --action info` against the development
# local service, and sets it beside the time the program's fixed pauses
# account for: two configuration reads (client.cfg at load, the internal file
# for the port), each followed by a 0.02 s pause.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target QuillonCLI quillon_dev_local_service

cli="$root/build/release/src/QuillonCLI"
service="$root/build/release/tools/quillon_dev_local_service"
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/Nimbrel/Quillon"
cd "$work"
export HOME="$work/home"

/usr/bin/python3 - >Nimbrel/Quillon/internal <<'PY'
import base64, os, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
print("[INTERNAL]\nport = %d\ntoken = %s\nshow_fd_access = True\n"
      % (port, base64.urlsafe_b64encode(os.urandom(32)).decode()))
PY
"$service" >service.log 2>&1 &
pid=$!
for _ in $(seq 1 100); do grep -q listening service.log && break; sleep 0.1; done

"$cli" --action info >/dev/null  # creates client.cfg before the runs are timed
hyperfine --warmup 3 --runs "${RUNS:-30}" --export-json bench.json \
  "$cli --action info" >/dev/null
/usr/bin/python3 - <<'PY'
import json
r = json.load(open("bench.json"))["results"][0]
pauses = 2 * 0.020
print("QuillonCLI --action info: mean %.1f ms, stddev %.1f ms, min %.1f ms (%d runs)"
      % (r["mean"] * 1e3, r["stddev"] * 1e3, r["min"] * 1e3, len(r["times"])))
print("fixed pauses: %.1f ms; everything else: %.1f ms"
      % (pauses * 1e3, (r["mean"] - pauses) * 1e3))
PY
