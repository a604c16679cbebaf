#!/usr/bin/env bash
# Builds OpenSSL's FIPS provider (fips.so) from Debian's openssl source
# package and installs it, with a fipsmodule.cnf made on this machine, into
# the project's fips folder. Tests and development builds load the module
# from there (see QUILLON_FIPS_MODULE_DIR in src/fips_compliance).
#
# Safe to run again: a module that is present and verifies is kept.
#
#   QUILLON_FIPS_OUT  where fips.so and fipsmodule.cnf go (default build/fips)
#   QUILLON_FIPS_SRC  cache of the source package (default build/fips-src)
#   QUILLON_FIPS_SOURCE_VERSION
#                     the Debian version of the openssl source package the
#                     provider is built from (e.g. a validated release, when
#                     the archive serves it); default: the archive's current
#                     one. A module built from another version is rebuilt.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${QUILLON_FIPS_OUT:-$ROOT/build/fips}"
SRC="${QUILLON_FIPS_SRC:-$ROOT/build/fips-src}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The source the module in OUT was built from: the version asked for, or
# "current".
WANTED_SOURCE="${QUILLON_FIPS_SOURCE_VERSION:-current}"

module_ok() {
  [ -f "$OUT/fips.so" ] && [ -f "$OUT/fipsmodule.cnf" ] &&
    [ "$(cat "$OUT/fips.source" 2>/dev/null || echo current)" = "$WANTED_SOURCE" ] &&
    openssl fipsinstall -module "$OUT/fips.so" -in "$OUT/fipsmodule.cnf" \
      -provider_name fips -verify >/dev/null 2>&1
}

# apt-get source needs a deb-src entry for the main archive and dpkg-dev.
# shellcheck source=lib/deb_src.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/deb_src.sh"

ensure_source_tools() {
  ensure_deb_src
  if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed"; then
    $SUDO apt-get install -y -q --no-install-recommends dpkg-dev >&2
  fi
}

# fetch_source: sets SOURCE_DIR to the unpacked source package, fetched once
# (a variable, not $(...), so that a failure stops the script with its reason).
fetch_source() {
  local src="$SRC" package=openssl glob='openssl-3*'
  if [ "$WANTED_SOURCE" != current ]; then
    # A version of its own folder: its upstream part names the unpacked tree.
    src="$SRC/$WANTED_SOURCE"
    package="openssl=$WANTED_SOURCE"
    glob="openssl-$(sed 's/^[0-9]*://; s/-[^-]*$//' <<<"$WANTED_SOURCE")"
  fi
  mkdir -p "$src"
  SOURCE_DIR="$(find "$src" -maxdepth 1 -type d -name "$glob" | sort | tail -n 1)"
  if [ -z "$SOURCE_DIR" ]; then
    ensure_source_tools
    (cd "$src" && apt-get source -q "$package" >&2)
    SOURCE_DIR="$(find "$src" -maxdepth 1 -type d -name "$glob" | sort | tail -n 1)"
  fi
  [ -n "$SOURCE_DIR" ] || { echo "no openssl source folder in $src" >&2; exit 1; }
}

# Only the generated headers and the provider are built, not the whole tree.
build_module() {
  local dir="$1"
  cd "$dir"
  if [ ! -f providers/fips.so ]; then
    [ -f Makefile ] || ./Configure enable-fips shared linux-x86_64 \
      --prefix="$OUT/prefix" --libdir=lib >/dev/null
    make -j"$(nproc)" build_generated >/dev/null
    make -j"$(nproc)" providers/fips.so >/dev/null
  fi
}

install_module() {
  local dir="$1"
  mkdir -p "$OUT"
  install -m 0755 "$dir/providers/fips.so" "$OUT/fips.so"
  echo "$WANTED_SOURCE" >"$OUT/fips.source"
  # The .cnf carries this machine's self-test results: never copy it.
  local log
  if ! log="$(openssl fipsinstall -module "$OUT/fips.so" -out "$OUT/fipsmodule.cnf" \
    -provider_name fips 2>&1)"; then
    echo "$log" >&2
    exit 1
  fi
}

if module_ok; then
  echo "FIPS module present in $OUT"
  exit 0
fi
start=$SECONDS
fetch_source
dir="$SOURCE_DIR"
build_module "$dir"
install_module "$dir"
module_ok || { echo "FIPS module in $OUT does not verify" >&2; exit 1; }
echo "FIPS module installed in $OUT ($((SECONDS - start)) s)"
