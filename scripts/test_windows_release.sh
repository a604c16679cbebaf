#!/usr/bin/env bash
# The Windows product as built for shipping (build/windows-release, the
# reproducibility check's first Windows build, which
# scripts/check_reproducible.sh leaves in place) under Wine: the start-up
# failure table and the registration case, with the development local
# service built in the same tree. Building the service must leave the
# compared product binary as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="$ROOT/build/windows-release"
cli="$BUILD/src/QuillonCLI.exe"
if [ ! -f "$cli" ]; then
  if ! compgen -G "${QUILLON_MINGW_CACHE:-/var/cache/quillon-mingw}/gcc-*/.done-headers" >/dev/null; then
    echo "no Windows dependencies on this machine: the windows-release stage is left out"
    exit 0
  fi
  echo "no windows-release tree at $BUILD: run scripts/check_reproducible.sh first" >&2
  exit 1
fi

compared=$(sha256sum <"$cli")
cmake --build "$BUILD" -j "$(nproc)" --target quillon_dev_local_service
if [ "$(sha256sum <"$cli")" != "$compared" ]; then
  echo "building the local service changed the compared QuillonCLI.exe" >&2
  exit 1
fi

# shellcheck source=lib/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/wine.sh"
wine_prepare "$BUILD"

echo "== tests (windows-release, under Wine)"
(
  cd tests/blackbox
  export QUILLON_CLI="$cli" QUILLON_LOCAL_SERVICE="$BUILD/tools/quillon_dev_local_service.exe"
  timeout --kill-after=30 900 /usr/bin/python3 -m unittest -v \
    test_windows_failure_table test_windows_registration.WindowsRegistration.test_registration_then_info \
    </dev/null
)
