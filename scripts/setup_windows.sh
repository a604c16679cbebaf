#!/usr/bin/env bash
# Prepares the Windows build on this Linux machine: installs MinGW-w64, Wine
# and the installer tools (wixl builds the MSI, msitools reads it,
# osslsigncode signs the EXEs, DLLs and the MSI when given a certificate) from
# Debian's packages, then cross-builds the dependencies from
# Debian's source packages into a cache folder that later runs reuse:
#
#   zlib        static
#   OpenSSL 3   static libcrypto, openssl.exe, and the FIPS provider fips.dll;
#               the folders compiled into them are the target machine's
#   libcurl     static, on that OpenSSL, HTTP and HTTPS only, no other
#               dependencies; it never loads OpenSSL's configuration (the
#               programs use the system's certificate store); the source
#               names it keeps (__FILE__) start at "curl", not at the cache;
#               its symbols renamed (quillon_curl_easy_init, ...), as on Linux
#   GoogleTest  static, from /usr/src/googletest
#   nlohmann-json and cpp-httplib   headers only (cpp-httplib's single
#               header comes from its source package: the installed one needs
#               Debian's compiled library)
#
# and, restored with dotnet from the machine's configured NuGet source, the
# WebView2 SDK (package Microsoft.Web.WebView2, the version that
# cmake/webview2_version.txt pins) into webview2-<version> of the cache: its
# header WebView2.h and the loader WebView2Loader.dll that ships beside
# QuillonClient.exe. Nothing of it is committed.
#
# The FIPS provider's fipsmodule.cnf is not made here: it carries the
# self-test results of the machine that runs it, so scripts/test_windows.sh
# makes it under Wine.
#
#   QUILLON_MINGW_CACHE  the cache folder (default /var/cache/quillon-mingw);
#                        its subfolder for this compiler and recipe is the
#                        prefix that cmake/toolchain-mingw64.cmake searches
#   QUILLON_FIPS_SOURCE_VERSION
#                        the Debian version of the openssl source package
#                        that fips.dll is built from (a validated release,
#                        when the archive serves it); default: the one
#                        libcrypto is built from, the archive's current one
set -euo pipefail

PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine64 wine
  dpkg-dev make perl cmake ninja-build pkg-config
  googletest nlohmann-json3-dev
  msitools wixl osslsigncode
  doxygen
)
# Bumped whenever a recipe below changes, so a stale cache is never reused.
RECIPE=5

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
HOST=x86_64-w64-mingw32
JOBS="$(nproc)"
# The hardening of our own code (cmake/hardening.cmake), for what ships:
# zlib, OpenSSL with fips.dll and openssl.exe, libcurl. GCC's libssp (the
# stack protector's and the checked functions' support) is linked statically
# into each program and DLL (our programs link -static), so that they import
# only system DLLs.
HARDENING_CFLAGS="-fstack-protector-strong -D_FORTIFY_SOURCE=2"

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# apt-get source needs a deb-src entry for Debian's archive.
# shellcheck source=lib/deb_src.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/deb_src.sh"
# shellcheck source=lib/curl_renames.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/curl_renames.sh"

# source_dir PACKAGE GLOB: sets SOURCE_DIR to the unpacked source package,
# fetched once. It sets a variable instead of printing the folder: inside
# $(...) a failure of ensure_deb_src would not stop anything, and the last
# line printed would not be its reason.
source_dir() {
  local pkg="$1" glob="$2"
  mkdir -p "$SRC"
  SOURCE_DIR="$(find "$SRC" -maxdepth 1 -type d -name "$glob" | sort | tail -n 1)"
  if [ -z "$SOURCE_DIR" ]; then
    ensure_deb_src || return 1
    (cd "$SRC" && apt-get source -q "$pkg" >&2) || return 1
    SOURCE_DIR="$(find "$SRC" -maxdepth 1 -type d -name "$glob" | sort | tail -n 1)"
  fi
  [ -n "$SOURCE_DIR" ] || { echo "no source folder for $pkg in $SRC" >&2; return 1; }
}

# step NAME FUNCTION: runs FUNCTION once per cache, timing it.
step() {
  local name="$1" fn="$2" start=$SECONDS
  if [ -f "$PREFIX/.done-$name" ]; then
    echo "$name: cached"
    return
  fi
  echo "$name: building..."
  "$fn" >"$LOGS/$name.log" 2>&1 || {
    tail -n 40 "$LOGS/$name.log" >&2
    echo "$name: failed, see $LOGS/$name.log" >&2
    exit 1
  }
  touch "$PREFIX/.done-$name"
  echo "$name: built in $((SECONDS - start)) s"
}

build_zlib() {
  local dir
  source_dir zlib 'zlib-1*' || return 1
  dir="$SOURCE_DIR"
  rm -rf "$WORK/zlib" && cp -a "$dir" "$WORK/zlib" && cd "$WORK/zlib"
  CFLAGS="-O3 $HARDENING_CFLAGS" CHOST=$HOST ./configure --static --prefix="$PREFIX"
  make -j"$JOBS" libz.a
  make install
}

build_openssl() {
  local dir
  source_dir openssl 'openssl-3*' || return 1
  dir="$SOURCE_DIR"
  rm -rf "$WORK/openssl" && cp -a "$dir" "$WORK/openssl" && cd "$WORK/openssl"
  # -Wl,-Bstatic links libssp statically into openssl.exe and fips.dll:
  # Configure takes -static itself as no-pic, which builds no fips.dll.
  # shellcheck disable=SC2086
  ./Configure mingw64 --cross-compile-prefix=$HOST- no-tests no-shared enable-fips \
    $HARDENING_CFLAGS -Wl,-Bstatic \
    --prefix="$PREFIX" --libdir=lib --openssldir="$PREFIX/ssl"
  # The folders compiled into libcrypto, where OpenSSL looks for openssl.cnf,
  # engines and providers when nothing names them: on the target machine,
  # not this one (a path without a drive would be C:\var\cache\..., a folder
  # any user may create). Below Common Files only administrators write; the
  # installer creates nothing there. The build takes them, the installation
  # into the cache keeps the cache's folders.
  local target_dir="C:/Program Files/Common Files/Nimbrel/Quillon/OpenSSL"
  make -j"$JOBS" build_sw OPENSSLDIR="$target_dir" \
    ENGINESDIR="$target_dir/engines-3" MODULESDIR="$target_dir/ossl-modules"
  make install_sw
  # install_fips would run the Windows openssl.exe here: only the module is
  # installed; its configuration is made under Wine by the test script.
  mkdir -p "$PREFIX/fips/current"
  install -m 0755 providers/fips.dll "$PREFIX/fips/current/fips.dll"
}

# build_fips_provider: fips.dll alone, from the openssl source package of
# version FIPS_SOURCE (QUILLON_FIPS_SOURCE_VERSION), built as the one above.
build_fips_provider() {
  local src="$SRC/$FIPS_SOURCE" upstream dir
  upstream="$(sed 's/^[0-9]*://; s/-[^-]*$//' <<<"$FIPS_SOURCE")"
  mkdir -p "$src"
  dir="$(find "$src" -maxdepth 1 -type d -name "openssl-$upstream" | sort | tail -n 1)"
  if [ -z "$dir" ]; then
    ensure_deb_src || return 1
    (cd "$src" && apt-get source -q "openssl=$FIPS_SOURCE" >&2) || return 1
    dir="$(find "$src" -maxdepth 1 -type d -name "openssl-$upstream" | sort | tail -n 1)"
  fi
  [ -n "$dir" ] || { echo "no source folder for openssl $FIPS_SOURCE in $src" >&2; return 1; }
  rm -rf "$WORK/openssl-fips" && cp -a "$dir" "$WORK/openssl-fips" && cd "$WORK/openssl-fips"
  # shellcheck disable=SC2086
  ./Configure mingw64 --cross-compile-prefix=$HOST- no-tests no-shared enable-fips \
    $HARDENING_CFLAGS -Wl,-Bstatic --prefix="$PREFIX" --libdir=lib || return 1
  make -j"$JOBS" build_generated || return 1
  make -j"$JOBS" providers/fips.dll || return 1
  mkdir -p "$PREFIX/fips/$FIPS_SOURCE"
  install -m 0755 providers/fips.dll "$PREFIX/fips/$FIPS_SOURCE/fips.dll"
}

# select_fips_provider: the provider the build ships, $PREFIX/fips/fips.dll,
# is the one of the source asked for: by default the one built with
# libcrypto from the archive's current source; a release that must ship a
# validated provider names its source package's version (a validated
# OpenSSL release, when the archive serves it) in QUILLON_FIPS_SOURCE_VERSION.
select_fips_provider() {
  local chosen="$PREFIX/fips/current/fips.dll"
  if [ -n "$FIPS_SOURCE" ]; then
    step "fips-$FIPS_SOURCE" build_fips_provider
    chosen="$PREFIX/fips/$FIPS_SOURCE/fips.dll"
  fi
  cmp -s "$chosen" "$PREFIX/fips/fips.dll" || install -m 0755 "$chosen" "$PREFIX/fips/fips.dll"
  echo "FIPS provider: from the openssl source ${FIPS_SOURCE:-of libcrypto}"
}

build_curl() {
  local dir
  source_dir curl 'curl-[0-9]*' || return 1
  dir="$SOURCE_DIR"
  rm -rf "$WORK/curl-build"
  cmake -S "$dir" -B "$WORK/curl-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DQUILLON_MINGW_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    "-DCMAKE_C_FLAGS=$HARDENING_CFLAGS -ffile-prefix-map=$dir=curl" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR="$PREFIX" \
    -DOPENSSL_USE_STATIC_LIBS=ON -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_GSSAPI=OFF -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON
  cmake --build "$WORK/curl-build" -j"$JOBS"
  cmake --install "$WORK/curl-build"
  # As on Linux (scripts/build_curl.sh): its symbols renamed, the header that
  # names them so beside it.
  rename_curl_symbols "$PREFIX/lib/libcurl.a" "$PREFIX/include/quillon_curl_renames.h" \
    "$HOST-objcopy" "$HOST-nm"
}

build_googletest() {
  rm -rf "$WORK/gtest-build"
  cmake -S /usr/src/googletest -B "$WORK/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DQUILLON_MINGW_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
  cmake --build "$WORK/gtest-build" -j"$JOBS"
  cmake --install "$WORK/gtest-build"
}

install_headers() {
  mkdir -p "$PREFIX/include" "$PREFIX/share/cmake" "$PREFIX/lib/pkgconfig"
  rm -rf "$PREFIX/include/nlohmann" "$PREFIX/share/cmake/nlohmann_json"
  cp -a /usr/include/nlohmann "$PREFIX/include/"
  # Its package files locate the headers relative to themselves.
  cp -a /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
  local dir
  source_dir cpp-httplib 'cpp-httplib-*' || return 1
  dir="$SOURCE_DIR"
  install -m 0644 "$dir/httplib.h" "$PREFIX/include/httplib.h"
  local version
  version="$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$dir/httplib.h")"
  printf '%s\n' "prefix=$PREFIX" 'includedir=${prefix}/include' "" \
    "Name: cpp-httplib" "Description: HTTP server and client, header only" \
    "Version: $version" "Libs: -lws2_32" 'Cflags: -I${includedir}' \
    >"$PREFIX/lib/pkgconfig/cpp-httplib.pc"
}

# restore_webview2: the pinned WebView2 SDK, restored once per version by a
# project file of our own that only downloads the package.
restore_webview2() {
  local version dir project sdk f
  version="$(head -n 1 "$ROOT/cmake/webview2_version.txt")"
  dir="$CACHE_ROOT/webview2-$version"
  if [ -f "$dir/.done" ]; then
    echo "webview2 $version: cached"
    return
  fi
  command -v dotnet >/dev/null || {
    echo "dotnet (the .NET SDK) is needed to restore the WebView2 SDK" >&2
    exit 1
  }
  echo "webview2 $version: restoring..."
  # A folder of this run's own: the work folder is shared by parallel runs.
  project="$(mktemp -d "$WORK/webview2-restore.XXXXXX")"
  printf '%s\n' '<Project Sdk="Microsoft.NET.Sdk">' \
    '  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework>' \
    '    <DisableImplicitFrameworkReferences>true</DisableImplicitFrameworkReferences>' \
    '  </PropertyGroup>' \
    '  <ItemGroup>' \
    "    <PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[$version]\" />" \
    '  </ItemGroup>' '</Project>' >"$project/restore.csproj"
  # Restored beside the project, then moved into place whole: a run that
  # fails, or one beside it, never leaves a half folder there.
  if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    NUGET_HTTP_CACHE_PATH="$project/http-cache" \
    timeout 600 dotnet restore "$project/restore.csproj" --packages "$project/packages" \
    >"$project/restore.log" 2>&1; then
    cat "$project/restore.log" >&2
    echo "webview2 $version: restore failed" >&2
    exit 1
  fi
  sdk="$project/packages/microsoft.web.webview2/$version"
  for f in build/native/include/WebView2.h build/native/x64/WebView2Loader.dll LICENSE.txt; do
    [ -f "$sdk/$f" ] || {
      echo "webview2 $version: the package has no $f" >&2
      exit 1
    }
  done
  touch "$project/packages/.done"
  rm -rf "$dir"
  mv -T "$project/packages" "$dir" 2>/dev/null || [ -f "$dir/.done" ]
  rm -rf "$project"
  echo "webview2 $version: restored into $dir"
}

install_packages
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TOOLCHAIN="$ROOT/cmake/toolchain-mingw64.cmake"
GCC_VERSION="$($HOST-gcc-posix -dumpfullversion)"
CACHE_ROOT="${QUILLON_MINGW_CACHE:-/var/cache/quillon-mingw}"
PREFIX="$CACHE_ROOT/gcc-$GCC_VERSION-r$RECIPE"
SRC="$CACHE_ROOT/src"
WORK="$CACHE_ROOT/work"
LOGS="$PREFIX/logs"
$SUDO mkdir -p "$CACHE_ROOT"
[ -w "$CACHE_ROOT" ] || $SUDO chown "$(id -u):$(id -g)" "$CACHE_ROOT"
mkdir -p "$PREFIX" "$SRC" "$WORK" "$LOGS"

total=$SECONDS
step zlib build_zlib
step openssl build_openssl
FIPS_SOURCE="${QUILLON_FIPS_SOURCE_VERSION:-}"
select_fips_provider
step curl build_curl
step googletest build_googletest
step headers install_headers
restore_webview2
echo "MinGW dependencies ready in $PREFIX ($((SECONDS - total)) s)"
