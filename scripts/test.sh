#!/usr/bin/env bash
# Sets up the machine, then builds and passes the whole test suite: the
# normal build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrent parts under ThreadSanitizer, and
# a short run of every fuzz target; then the Windows build, cross-compiled
# with MinGW-w64, and its tests under Wine; last, the product built twice in
# two folders must give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

echo "== build and test (debug; the window tests on displays of their own under Xvfb)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default

echo "== build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
# The window tests (label "window") run in the debug stage only: GTK and
# WebKit keep memory until the process ends, by design.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -LE window

echo "== concurrent parts (ThreadSanitizer)"
cmake --preset tsan >/dev/null
# Every test binary that starts threads (label "threads"): the logging, the
# configuration files and the internal token, the HTTP client and the local
# service with their loopback servers; then the request layer and the token
# cache.
cmake --build --preset tsan -j "$jobs" --target \
  logger_test config_test flask_rest_test dev_local_service_test auth_lib_test
# The 20 MiB configuration file starts no thread and takes minutes under
# ThreadSanitizer: left to the other stages.
ctest --preset tsan -L threads -E 'HugeFileLoadsOrFailsCleanly'
ctest --preset tsan -R '^CloudTest\.|^SingletonTest\.'

echo "== fuzz targets (short runs)"
bash scripts/fuzz.sh "${QUILLON_FUZZ_SECONDS:-20}"

echo "== Windows build (MinGW-w64), its tests under Wine"
bash scripts/test_windows.sh

echo "== reproducible product binaries (two clean builds, compared)"
bash scripts/check_reproducible.sh

echo "== all tests passed"
