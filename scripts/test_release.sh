#!/usr/bin/env bash
# The Linux binaries that ship, exercised as built for shipping:
#   1. the release tree (build/release, the reproducibility check's first
#      build, which scripts/check_reproducible.sh leaves in place): its
#      hardening (scripts/check_hardening.sh), the command-line suite, the start-up failure table, the cloud road and one
#      desktop case;
#   2. the product installed by `cmake --install` into a temporary prefix:
#      the failure table, and one `--action info` against the development
#      local service, the program run from a folder of its own.
# Building the test peers and stand-ins in the release tree must leave the
# compared product binary as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tree="$root/build/release"
cli="$tree/src/QuillonCLI"
if [ ! -x "$cli" ]; then
  echo "no release tree at $tree: run scripts/check_reproducible.sh first" >&2
  exit 1
fi

compared=$(sha256sum <"$cli")
cmake --build "$tree" -j "$(nproc)" --target \
  QuillonCLI-dev-win32-standin QuillonCLI-dev-darwin-standin \
  quillon_dev_local_service quillon_dev_local_service-win32-standin quillon_fake_cloud \
  quillon_failing_random_shim QuillonClient QuillonClient-dev-win32-standin \
  QuillonClient-dev-darwin-standin quillon_shipped quillon_package_docs quillon_sdk_docs \
  quillon_common quillon_sdk_common quillon_sdk_platform_dev quillon_platform quillon_program_entry \
  quillon_testing
if [ "$(sha256sum <"$cli")" != "$compared" ]; then
  echo "building the rest of the release tree changed the compared QuillonCLI" >&2
  exit 1
fi

echo "-- release tree: hardening of the programs and the static libraries they link"
bash scripts/check_hardening.sh linux "$tree"

echo "-- release tree: command-line suite, failure table, cloud road"
ctest --test-dir "$tree" --output-on-failure -R '^blackbox_(cli|failure_table|cloud_road)$'

echo "-- release tree: one desktop case"
(
  cd tests/blackbox
  QUILLON_CLI="$cli" QUILLON_CLIENT="$tree/src/QuillonClient" \
    QUILLON_LOCAL_SERVICE="$tree/tools/quillon_dev_local_service" \
    timeout --kill-after=30 600 xvfb-run -a -s "-screen 0 1024x768x24" \
    /usr/bin/python3 -m unittest -v test_desktop.Desktop.test_page_calls_all_five_operations
)

echo "-- installed product (cmake --install into a temporary prefix)"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$tree" --prefix "$prefix" >/dev/null
installed="$prefix/bin/QuillonCLI"
(
  cd tests/blackbox
  export QUILLON_CLI="$installed" QUILLON_LOCAL_SERVICE="$tree/tools/quillon_dev_local_service"
  QUILLON_FAILURE_VARIANTS=product \
    QUILLON_FAILING_RANDOM_SHIM="$tree/tests/blackbox/libquillon_failing_random_shim.so" \
    timeout --kill-after=30 600 /usr/bin/python3 -m unittest -v test_failure_table
  # Each case runs the program in a working folder of its own, beside the
  # service, with nothing of the build tree around it.
  timeout --kill-after=30 300 /usr/bin/python3 -m unittest -v test_cli.Info.test_answers
)
