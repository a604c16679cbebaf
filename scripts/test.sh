#!/usr/bin/env bash
# Sets up the machine, then builds and passes the whole test suite: the
# normal build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrent parts under ThreadSanitizer, and
# a short run of every fuzz target; then the Windows build, cross-compiled
# with MinGW-w64, and its tests under Wine; last, the product built twice in
# two folders must give the same bytes, and the first of those builds (the
# release trees that ship) runs the suites that matter to a user, on Linux,
# installed, and under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh

step "setup"
bash scripts/setup.sh

jobs=$(nproc)

step "build and test (debug; the window tests on displays of their own under Xvfb)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default

step "build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
# The window tests (label "window") run in the debug stage only: GTK and
# WebKit keep memory until the process ends, by design.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -LE window

step "concurrent parts (ThreadSanitizer)"
cmake --preset tsan >/dev/null
# Every test binary that starts threads (label "threads"): the logging, the
# configuration files and the internal token, the HTTP client with its pool of
# kept connections (ConnectionPool.*) and the local service with their loopback
# servers; then the request layer (its kept connections among the CloudTest
# cases), the token cache and the desktop window's bridge workers. libcurl
# and OpenSSL are not instrumented: the pool's own locking and hand-over are
# what this stage sees.
cmake --build --preset tsan -j "$jobs" --target \
  logger_test log_sharing_test quillon_test_child config_test flask_rest_test dev_local_service_test \
  auth_lib_test c_boundary_test ui_test
# The 20 MiB configuration file starts no thread and takes minutes under
# ThreadSanitizer: left to the other stages.
ctest --preset tsan -L threads -E 'HugeFileLoadsOrFailsCleanly'
ctest --preset tsan -R '^CloudTest\.|^SingletonTest\.|^TokenCacheTest\.|^BridgeWorkers\.'

step "fuzz targets (short runs)"
bash scripts/fuzz.sh "${QUILLON_FUZZ_SECONDS:-20}"

step "Windows build (MinGW-w64), its tests under Wine"
bash scripts/test_windows.sh

# ---- the binaries that ship, tested as built for shipping -------------------
# check_reproducible.sh makes build/release and build/windows-release (its
# first clean builds) and keeps them; the stages after it test those trees.
step "reproducible product binaries (two clean builds, compared; the first stays as the release tree)"
bash scripts/check_reproducible.sh

step "release tree (Linux): command-line suite, failure table, cloud road, a desktop case; installed product"
bash scripts/test_release.sh

step "windows-release product under Wine: failure table, registration"
bash scripts/test_windows_release.sh

# --- Linux packages and the SDK ------------------------------------------------
# The Debian packages made from the release tree (build/release), unpacked
# into a temporary root: the installed programs' black-box cases, the SDK's
# example consumer built against it, apt's dependency check and lintian.
step "Debian packages and the SDK (from the release tree)"
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
bash scripts/test_packages.sh build/release
# --- end of the Linux packages and the SDK --------------------------------------

# --- Windows packages ---------------------------------------------------------
# The installer and the SDK of the Windows tree that ships
# (build/windows-release), tried under Wine: silent install, the installed
# program's FIPS lines and a registration, upgrade, downgrade refused,
# removal; the SDK's consumer cross-built against the unpacked ZIP and run.
step "Windows installer and SDK under Wine"
bash scripts/test_windows_packages.sh build/windows-release
# What the installer (as LocalSystem) and the installed program read, on a
# machine with drive C: only: nothing outside the installation folder and
# the Windows folder, nothing at the folders compiled into OpenSSL.
step "Windows installer audit under Wine (what it reads)"
bash scripts/test_windows_installer_audit.sh build/windows-release
# ---- end of the shipped binaries' stages ------------------------------------

step ""
echo "== all tests passed in $SECONDS s"
