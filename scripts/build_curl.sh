#!/usr/bin/env bash
# Builds the libcurl the Linux programs link: static, from Debian's curl
# source package, with only what the client uses, into a cache folder that
# later runs reuse.
#
# Kept: HTTP and HTTPS (TLS on the system's shared libssl/libcrypto, peer and
# host verification against the system's CA bundle
# /etc/ssl/certs/ca-certificates.crt and /etc/ssl/certs, as Debian's libcurl),
# HTTP and HTTPS proxies with Basic authentication, Basic and bearer
# authentication towards servers, connection reuse, cookies, form and MIME
# bodies, the threaded resolver, IPv6.
# Left out: every other protocol, LDAP, IDN, PSL, brotli, zstd, zlib
# (nothing asks for compressed answers), HTTP/2 (nghttp2), SSH, GSSAPI and
# Kerberos, NTLM, Digest and Negotiate, RTMP, netrc, alt-svc, HSTS, DNS over
# HTTPS.
# Debian's libcurl brings 33 shared libraries for those; this one adds none
# beyond libssl and libcrypto.
# Its symbols are renamed (quillon_curl_easy_init for curl_easy_init, ...):
# a component that links the SDK and a libcurl of its own then gets its
# calls bound to its libcurl and the library's to this one, whatever the
# link order. include/quillon_curl_renames.h, which the code includes in
# place of <curl/curl.h> (cmake/curl.cmake), renames the
# calls of the library to match (scripts/lib/curl_renames.sh).
#
#   QUILLON_CURL_CACHE  the cache folder (default /var/cache/quillon-curl);
#                       its subfolder for this compiler and recipe is the
#                       prefix the top-level CMakeLists.txt searches
set -euo pipefail

# Bumped whenever the recipe below changes, so a stale cache is never reused.
RECIPE=3

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# shellcheck source=lib/deb_src.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/deb_src.sh"
# shellcheck source=lib/curl_renames.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/curl_renames.sh"

GCC_VERSION="$(gcc -dumpfullversion)"
CACHE_ROOT="${QUILLON_CURL_CACHE:-/var/cache/quillon-curl}"
PREFIX="$CACHE_ROOT/gcc-$GCC_VERSION-r$RECIPE"
SRC="$CACHE_ROOT/src"
WORK="$CACHE_ROOT/work"

if [ -f "$PREFIX/.done" ]; then
  echo "minimal libcurl present in $PREFIX"
  exit 0
fi

$SUDO mkdir -p "$CACHE_ROOT"
[ -w "$CACHE_ROOT" ] || $SUDO chown "$(id -u):$(id -g)" "$CACHE_ROOT"
mkdir -p "$SRC" "$WORK"

# source_dir: sets SOURCE_DIR to the unpacked source package, fetched once
# (a variable, not $(...), so that a failure stops the script with its reason).
source_dir() {
  SOURCE_DIR="$(find "$SRC" -maxdepth 1 -type d -name 'curl-[0-9]*' | sort | tail -n 1)"
  if [ -z "$SOURCE_DIR" ]; then
    ensure_deb_src
    if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed"; then
      $SUDO apt-get install -y -q --no-install-recommends dpkg-dev >&2
    fi
    (cd "$SRC" && apt-get source -q curl >&2)
    SOURCE_DIR="$(find "$SRC" -maxdepth 1 -type d -name 'curl-[0-9]*' | sort | tail -n 1)"
  fi
  [ -n "$SOURCE_DIR" ] || { echo "no curl source folder in $SRC" >&2; exit 1; }
}

# The hardening of the programs that link it (cmake/hardening.cmake): Debian
# 12's dpkg-buildflags with hardening=+all, without -fcf-protection.
HARDENING_CFLAGS="-fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2"

build() {
  local dir="$1" build="$WORK/curl-build-r$RECIPE"
  rm -rf "$build" "$PREFIX"
  cmake -S "$dir" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    "-DCMAKE_C_FLAGS=-ffile-prefix-map=$dir=curl $HARDENING_CFLAGS" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_GSSAPI=OFF -DUSE_LIBRTMP=OFF -DENABLE_ARES=OFF -DENABLE_THREADED_RESOLVER=ON \
    -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_CRYPTO_AUTH=ON \
    -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_DOH=ON \
    -DCURL_DISABLE_PROGRESS_METER=ON \
    -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs \
    -DCURL_CA_FALLBACK=OFF
  cmake --build "$build" -j"$(nproc)"
  cmake --install "$build"
  rename_curl_symbols "$PREFIX/lib/libcurl.a" "$PREFIX/include/quillon_curl_renames.h" "${OBJCOPY:-objcopy}" "${NM:-nm}"
}

start=$SECONDS
source_dir
dir="$SOURCE_DIR"
log="$WORK/build-r$RECIPE.log"
if ! (build "$dir") >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "minimal libcurl: build failed, see $log" >&2
  exit 1
fi
touch "$PREFIX/.done"
echo "minimal libcurl built into $PREFIX ($((SECONDS - start)) s)"
