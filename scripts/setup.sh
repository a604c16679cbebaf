#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzzers and the
# benchmarks need. Safe to run again: apt skips what is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git dpkg-dev gpg
  clang clang-14 libclang-rt-14-dev clang-format
  # Components built against the SDK with clang 14 and 16 (and g++), and
  # with clang 15 and libc++, which it refuses (tests/install).
  clang-15 clang-16 libc++-16-dev libc++abi-16-dev
  libssl-dev openssl zlib1g-dev libcurl4-openssl-dev
  nlohmann-json3-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography python3-jsonschema
  tinyproxy hyperfine
  doxygen
  devscripts
  libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth x11-utils imagemagick
)

# shellcheck source=lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/packages.sh"
install_packages "${PACKAGES[@]}"

# OpenSSL's FIPS provider, built for this machine (kept when present).
"$(dirname "${BASH_SOURCE[0]}")/build_fips_module.sh"

# The minimal static libcurl the Linux programs link (cached, about four
# minutes the first time).
"$(dirname "${BASH_SOURCE[0]}")/build_curl.sh"
