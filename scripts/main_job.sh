#!/usr/bin/env bash
# Sets up the machine, builds the client, starts the development local
# service, and runs the operator's commands against it: --action info, a
# registration, and --action info again. Everything runs in a folder of its
# own (build/main-job), which holds the data folder and the home folder.
#
# This machine has no secret protection of its own, so the commands run with
# the development build that behaves as on Windows: DPAPI is stood in
# (QuillonCLI-dev-win32-standin); the product build's registration would end
# with "ERROR: Internal Error." before sending anything.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin="$root/build/release"
cli="$bin/src/QuillonCLI-dev-win32-standin"
service="$bin/tools/quillon_dev_local_service-win32-standin"

work="$root/build/main-job"
rm -rf "$work"
mkdir -p "$work/home"
cd "$work"
export HOME="$work/home"
# As on Windows, the data folder lies below ALLUSERSPROFILE.
export ALLUSERSPROFILE="$work/ProgramData"

# The internal file that the program and the local service share: a free
# port on this machine and a fresh internal token.
mkdir -p "$ALLUSERSPROFILE/Nimbrel/Quillon"
/usr/bin/python3 - >"$ALLUSERSPROFILE/Nimbrel/Quillon/internal" <<'PY'
import base64, os, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
token = base64.urlsafe_b64encode(os.urandom(32)).decode()
print("[INTERNAL]\nport = %d\ntoken = %s\nshow_fd_access = True\n" % (port, token))
PY

"$service" >service.log 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q "listening" service.log 2>/dev/null && break
  sleep 0.1
done
cat service.log

run() {
  echo
  echo "\$ QuillonCLI $*"
  set +e
  "$cli" "$@"
  echo "(exit status $?)"
  set -e
}

run --action info
run --action reg -token "registration-token-from-the-cloud" -pr False
run --action info

echo
echo "Front-end log: $(ls "$HOME"/.Quillon/UI/ui_*.log | tail -n 1)"
