#!/usr/bin/env bash
# The start-up benchmark: what a run of QuillonCLI costs beside the least its
# work needs, and the logging benchmark.
#
# A reference program (bench/reference/reference_cli.c, built here) starts,
# draws the internal token's random bytes from the shared libcrypto, sleeps
# the same fixed 20 ms pauses and sends the same loopback request to the
# development local service. Each pair runs alternately in short hyperfine
# rounds (hyperfine measures one command after the other; the rounds
# interleave them, so a change in the machine's load hits both alike), and
# the medians are compared:
#
#   product  --action info  vs reference: 2 pauses + GET /info
#   product  -h             vs reference: 1 pause
#   win32    --action info  vs reference with the FIPS provider: 2 pauses + GET /info
#   win32    --action reg   vs reference with the FIPS provider: 3 pauses + POST /client
#                           (the service answers both from one script)
#
# ("win32" is the development build that behaves as on Windows: DPAPI stood
# in, seven protections per registration, OpenSSL's FIPS provider loaded.)
# Beside the wall times it prints measures that do not depend on the load of
# this shared machine: peak RSS (/usr/bin/time), instructions executed
# (valgrind's cachegrind, QUILLON_BENCH_VALGRIND=0 skips it), the shared
# libraries loaded and the dynamic loader's relocations (LD_DEBUG=statistics),
# and the FIPS provider's share of the memory. Last, the logging benchmark
# (bench/bench_logging.cpp).
#
#   ROUNDS  alternating rounds (default 10, 5 runs of each command per round)
#   QUILLON_BENCH_PRESET  the build measured (default release)
#   QUILLON_BENCH_CLI     another QuillonCLI to measure in the product's place
#                         (e.g. one linked as an earlier commit was)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh >/dev/null
preset="${QUILLON_BENCH_PRESET:-release}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target QuillonCLI quillon_dev_local_service \
  QuillonCLI-dev-win32-standin quillon_dev_local_service-win32-standin bench_logging

bin="$root/build/$preset"
cli="${QUILLON_BENCH_CLI:-$bin/src/QuillonCLI}"
cli_win32="$bin/src/QuillonCLI-dev-win32-standin"
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
reference="$work/reference_cli"
cc -O2 -o "$reference" bench/reference/reference_cli.c -lcrypto

# The reference's FIPS provider: the module the win32 build loads, through a
# configuration that includes its fipsmodule.cnf.
fips_dir="$root/build/fips"
printf '%s\n' "openssl_conf = openssl_init" ".include $fips_dir/fipsmodule.cnf" \
  "[openssl_init]" "providers = provider_sect" "[provider_sect]" "fips = fips_sect" \
  >"$work/fips.cnf"

export HOME="$work/home"
mkdir -p "$HOME" "$work/product/Nimbrel/Quillon" "$work/win32"
export ALLUSERSPROFILE="$work/win32/ProgramData"
mkdir -p "$ALLUSERSPROFILE/Nimbrel/Quillon"

# write_internal FILE: a free port and a fresh internal token; prints the port.
write_internal() {
  /usr/bin/python3 - "$1" <<'PY'
import base64, os, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
with open(sys.argv[1], "w") as f:
    f.write("[INTERNAL]\nport = %d\ntoken = %s\nshow_fd_access = True\n\n"
            % (port, base64.urlsafe_b64encode(os.urandom(32)).decode()))
print(port)
PY
}

# start_service DIR BINARY [OPTION...]: the local service in DIR, waiting
# until it listens.
start_service() {
  local dir="$1" binary="$2"
  shift 2
  (cd "$dir" && exec "$binary" "$@" >service.log 2>&1) &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q listening "$dir/service.log" 2>/dev/null && break; sleep 0.1; done
}

port=$(write_internal "$work/product/Nimbrel/Quillon/internal")
start_service "$work/product" "$bin/tools/quillon_dev_local_service"
port_win32=$(write_internal "$ALLUSERSPROFILE/Nimbrel/Quillon/internal")
# The service answers a registration at once, the same for both commands: its
# real route opens the seven protected values and reads the token, about
# 20 ms of the service's work that the reference's plain form never causes.
cat >"$work/registration_answer.json" <<'JSON'
{"POST /client": {"status": 200, "content_type": "application/json",
 "body": "{\"status\": \"success\", \"msg\": \"Client registered successfully.\"}"}}
JSON
start_service "$work/win32" "$bin/tools/quillon_dev_local_service-win32-standin" \
  --script "$work/registration_answer.json"
form="client_token=x&is_proxy_enabled=False&proxy_ip=&proxy_port=&proxy_username=&proxy_password=&token=x"

# Each case: name, folder, program command, reference command, reference environment.
cases=(
  "info|$work/product|$cli --action info|$reference 2 $port GET /info|"
  "-h|$work/product|$cli -h|$reference 1|"
  "win32 info|$work/win32|$cli_win32 --action info|$reference 2 $port_win32 GET /info|fips"
  "win32 reg|$work/win32|$cli_win32 --action reg -token registration-token|$reference 3 $port_win32 POST /client $form|fips"
)

reference_env() {
  if [ "$1" = fips ]; then
    echo "env QUILLON_REFERENCE_FIPS_CNF=$work/fips.cnf OPENSSL_MODULES=$fips_dir"
  else
    echo "env"
  fi
}

# Warm-up: creates client.cfg and the stand-in's machine secret.
(cd "$work/product" && "$cli" --action info >/dev/null) || true
(cd "$work/win32" && "$cli_win32" --action info >/dev/null) || true

echo "== wall time, median of alternating rounds (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
rounds="${ROUNDS:-10}"
for entry in "${cases[@]}"; do
  IFS='|' read -r name dir program ref env <<<"$entry"
  ref_cmd="$(reference_env "$env") $ref"
  for r in $(seq 1 "$rounds"); do
    (cd "$dir" && hyperfine -N -i --warmup 1 --runs 5 --export-json "$work/round-$r.json" \
      "$program" "$ref_cmd" >/dev/null 2>&1)
  done
  /usr/bin/python3 - "$name" "$work" "$rounds" "$(grep -o ' [0-9] ' <<<" $ref " | head -n 1)" <<'PY'
import json, statistics, sys
name, work, rounds, pauses = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
times = [[], []]
for r in range(1, rounds + 1):
    results = json.load(open("%s/round-%d.json" % (work, r)))["results"]
    for i in range(2):
        times[i] += results[i]["times"]
prog, ref = (statistics.median(t) * 1e3 for t in times)
print("%-11s QuillonCLI %6.1f ms, reference %6.1f ms, difference %+5.1f ms (goal <= 3 ms);"
      " pauses %d ms; %d runs each" % (name, prog, ref, prog - ref, pauses * 20, len(times[0])))
PY
done

# peak_rss DIR ENV COMMAND...: median peak RSS in KiB over five runs.
peak_rss() {
  local dir="$1"
  shift
  for _ in 1 2 3 4 5; do
    (cd "$dir" && /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1) || true
    tail -n 1 "$work/rss"
  done | sort -n | sed -n 3p
}

echo "== peak RSS (KiB, median of 5)"
for entry in "${cases[@]}"; do
  IFS='|' read -r name dir program ref env <<<"$entry"
  # shellcheck disable=SC2086
  printf '%-11s QuillonCLI %6s, reference %6s\n' "$name" \
    "$(peak_rss "$dir" $program)" "$(peak_rss "$dir" $(reference_env "$env") $ref)"
done
# shellcheck disable=SC2046
without=$(peak_rss "$work/product" $reference 0)
# shellcheck disable=SC2046
with=$(peak_rss "$work/product" $(reference_env fips) $reference 0)
echo "FIPS provider's share (reference with and without it): $((with - without)) KiB"
echo "goal: --action info of the product at most 8192 KiB"

echo "== start-up work (independent of the load)"
for program in "$cli" "$cli_win32" "$reference"; do
  libs=$(LD_TRACE_LOADED_OBJECTS=1 "$program" | grep -c '=>' || true)
  relocs=$(cd "$work/product" && LD_DEBUG=statistics "$program" -h 2>&1 >/dev/null |
    sed -n 's/.*number of relocations: *\([0-9]*\).*/\1/p' | head -n 1)
  echo "$(basename "$program"): $libs shared libraries, $relocs relocations at start"
done
if [ "${QUILLON_BENCH_VALGRIND:-1}" = 1 ] && command -v valgrind >/dev/null; then
  # irefs DIR COMMAND...: instructions of the program (the last one an env
  # wrapper executes).
  irefs() {
    (cd "$1" && shift && valgrind --tool=cachegrind --cache-sim=no --trace-children=yes \
      --cachegrind-out-file=/dev/null "$@" 2>&1 >/dev/null) |
      sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' | tail -n 1
  }
  for entry in "${cases[@]}"; do
    IFS='|' read -r name dir program ref env <<<"$entry"
    # shellcheck disable=SC2086
    printf '%-11s instructions: QuillonCLI %13s, reference %13s\n' "$name" \
      "$(irefs "$dir" $program)" "$(irefs "$dir" $(reference_env "$env") $ref)"
  done
fi

echo "== logging: records/s through the rotating file destination, threads and processes, previous and current (goals: >= 340,000/s on one thread; one process >= 0.8x the previous)"
(cd "$work" && "$bin/bench/bench_logging" --benchmark_min_time=2 2>/dev/null |
  grep -E "BM_RotatingFileRecords|BM_ProcessesSharingAFile")
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
