#!/usr/bin/env bash
# Sets up the machine, builds the client, starts the cloud's development
# peers (the fake cloud over HTTPS with a test CA made now, and tinyproxy with
# Basic authentication) and the development local service, and runs the
# operator's commands: --action info, a registration through the proxy, and
# --action info again. The registration travels the whole road: the program
# sends it to the local service, which reads the registration token and
# reaches the fake cloud through tinyproxy (discovery, access token, ping).
# Everything runs in a folder of its own (build/main-job), which holds the
# data folder, the home folder and the peers' files.
#
# This machine has no secret protection of its own, so the commands run with
# the development build that behaves as on Windows: DPAPI is stood in
# (QuillonCLI-dev-win32-standin); the product build's registration would end
# with "ERROR: Internal Error." before sending anything.
#
# The job installs and builds only what it runs: its own package list (not
# the test suite's), the FIPS provider the "win32" build loads, and three
# programs in a build tree of its own (build/main-job-build: a debug build,
# which compiles in about two thirds of an optimised one's time; no tests, no
# benchmarks, no SDK reference documentation, whose doxygen is a package of
# the test suite's;
# Debian's shared libcurl instead of the minimal static one the
# shipped programs link, whose build from source would take about four
# minutes of a fresh machine). It prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh
# shellcheck source=lib/packages.sh
source scripts/lib/packages.sh

step "main job: Debian packages"
install_packages build-essential cmake ninja-build pkg-config \
  libssl-dev openssl zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev \
  python3 tinyproxy

step "main job: OpenSSL's FIPS provider for this machine (kept when present)"
bash scripts/build_fips_module.sh

step "main job: build the programs it runs"
bin="$root/build/main-job-build"
cmake -S "$root" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF -DQUILLON_SDK_DOCS=OFF -DQUILLON_CURL_SYSTEM=ON >/dev/null
cmake --build "$bin" -j "$(nproc)" --target QuillonCLI-dev-win32-standin \
  quillon_dev_local_service-win32-standin quillon_fake_cloud
cli="$bin/src/QuillonCLI-dev-win32-standin"
service="$bin/tools/quillon_dev_local_service-win32-standin"

step "main job: the operator's commands"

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

# The cloud's peers. The fake cloud accepts the client credentials that the
# registration token below carries.
mkdir -p "$work/cloud"
cat >"$work/cloud/scenario.json" <<'JSON'
{"client_id": "main-job-client", "client_password": "main-job-client-secret"}
JSON
/usr/bin/python3 "$root/tests/blackbox/cloud_peers.py" --fake-cloud "$bin/tools/quillon_fake_cloud" \
  --dir "$work/cloud" --scenario "$work/cloud/scenario.json" --until-signal >"$work/cloud/peers.json" 2>"$work/cloud/peers.err" &
peers_pid=$!
service_pid=
stop_all() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  kill "$peers_pid" 2>/dev/null || true
  wait "$peers_pid" 2>/dev/null || true
}
trap stop_all EXIT
for _ in $(seq 1 300); do
  [ -s "$work/cloud/peers.json" ] && break
  kill -0 "$peers_pid" 2>/dev/null || { cat "$work/cloud/peers.err"; exit 1; }
  sleep 0.1
done
peer() { /usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$work/cloud/peers.json" "$1"; }
cloud_url=$(peer cloud_url)
echo "fake cloud: $cloud_url (test CA $(peer ca_file))"
echo "tinyproxy:  $(peer proxy_host):$(peer proxy_port), Basic authentication"

# A registration token as the cloud issues it: Base64 of a JSON map that
# names the discovery URL (here the fake cloud) and the client's credentials.
reg_token=$(/usr/bin/python3 -c 'import base64, json, sys
print(base64.b64encode(json.dumps({"global_customer_id": "main-job-customer",
    "client_id": "main-job-client", "client_password": "main-job-client-secret",
    "discovery_service_url": sys.argv[1], "version": "1"}).encode()).decode())' "$cloud_url")

# The local service trusts the test CA through a setting that only the
# development builds have.
QUILLON_DEV_CLOUD_CA_FILE=$(peer ca_file) "$service" >service.log 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening" service.log 2>/dev/null && break
  sleep 0.1
done
cat service.log

run() {
  # The echo hides the secrets the operator types (token, proxy password).
  local shown=() hide=0 arg
  for arg in "$@"; do
    if [ "$hide" = 1 ]; then shown+=("<hidden>"); else shown+=("$arg"); fi
    hide=0
    case "$arg" in -token | -ppa) hide=1 ;; esac
  done
  echo
  echo "\$ QuillonCLI ${shown[*]}"
  set +e
  "$cli" "$@"
  echo "(exit status $?)"
  set -e
}

run --action info
run --action reg -token "$reg_token" -pr True -pip "$(peer proxy_host)" -ppo "$(peer proxy_port)" \
  -pur "$(peer proxy_user)" -ppa "$(peer proxy_password)"
run --action info

echo
echo "What reached the fake cloud (through tinyproxy's tunnel):"
/usr/bin/python3 - "$work/cloud/cloud_requests.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    auth = r["auth"]["scheme"] if r["auth"] else "none"
    print("  %-5s %-60s auth=%-6s -> %s" % (r["method"], r["path"], auth, r["status"]))
PY
echo "tinyproxy tunnels opened: $(grep -c "Established connection to host" "$work/cloud/tinyproxy.log")"
echo
echo "Front-end log: $(ls "$HOME"/.Quillon/UI/ui_*.log | tail -n 1)"
echo "Local service log: $(find "$ALLUSERSPROFILE" -name "dev_local_service.log" | head -n 1)"
step ""
echo "== main job done in $SECONDS s"
