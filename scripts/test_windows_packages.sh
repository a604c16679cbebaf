#!/usr/bin/env bash
# Builds the Windows installer and SDK of a Windows product build and tries
# them as an administrator and a developer would, under Wine, on a "machine"
# of its own (a Wine prefix in the build folder):
#
#   1. silent install (msiexec /i /qn): the programs in Program Files, one
#      entry in the installed programs, fipsmodule.cnf made by the install
#      action on this machine; the hardening of each program and DLL we
#      build (scripts/check_hardening.sh); the installed program's FIPS
#      lines, and a registration against the development local service (the
#      black-box cases of tests/blackbox/test_windows_registration.py, run on
#      the installed program);
#   2. upgrade: a newer build of the same sources (QUILLON_TEST_VERSION_PATCH,
#      a test-only setting that raises the patch number) installed over it:
#      still one entry, the newer program, fipsmodule.cnf made again; the
#      older installer then refuses to downgrade;
#   3. silent removal (msiexec /x /qn): no file of the installer is left; the
#      runtime data under ProgramData stays;
#   4. the SDK ZIP: unpacked into an empty folder, checked for paths of the
#      build machine, for the reference documentation with its pages and the
#      example beside it; the example consumer (examples/sdk_consumer) and the
#      Windows consumer of tests/install/consumers cross-built with only
#      Debian's MinGW-w64 and the ZIP's own toolchain file (the dependency
#      cache out of sight), run against the development local service, with
#      FIPS mode set up as the ZIP's documentation says.
#
#   scripts/test_windows_packages.sh [BUILD]
#
# BUILD is a Windows product build (default build/windows-release, the tree
# that ships, configured here with its preset when it is not yet). Its
# installer lands in BUILD/packages; the test's own files, the newer build
# among them, in BUILD/package-test.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="$(realpath -m "${1:-build/windows-release}")"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  if [ "$BUILD" != "$ROOT/build/windows-release" ]; then
    echo "no configured Windows build in $BUILD" >&2
    exit 1
  fi
  cmake --preset windows-release >/dev/null
fi
WORK="$BUILD/package-test"
JOBS="$(nproc)"
# The build under test is unsigned; only the signing test below signs, with
# its own throwaway certificate.
unset QUILLON_SIGN_CERTIFICATE QUILLON_SIGN_KEY QUILLON_SIGN_PASSWORD_FILE QUILLON_SIGN_PASSWORD

# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh
# shellcheck source=lib/wine.sh
source scripts/lib/wine.sh
# shellcheck source=lib/check_sdk_docs.sh
source scripts/lib/check_sdk_docs.sh

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"
}

step "installer of the build ($BUILD)"
cmake --build "$BUILD" -j "$JOBS" --target quillon_msi quillon_dev_local_service \
  quillon_dialog_presser
VERSION="$(cat "$BUILD/quillon-version.txt")"
MSI="$BUILD/packages/Quillon-$VERSION-win64.msi"
[ -f "$MSI" ] || fail "no installer $MSI"

step "installer of a newer build (test-only patch number)"
IFS=. read -r major minor patch <<<"$VERSION"
NEWER_VERSION="$major.$minor.$((patch + 1))"
NEWER_BUILD="$WORK/newer-build"
# The same settings as the build that ships (the windows-release preset).
cmake --preset windows-release -B "$NEWER_BUILD" \
  -DQUILLON_MINGW_PREFIX="$(cache_value QUILLON_MINGW_PREFIX)" \
  -DQUILLON_TEST_VERSION_PATCH="$((patch + 1))" >/dev/null
cmake --build "$NEWER_BUILD" -j "$JOBS" --target quillon_msi
NEWER_MSI="$NEWER_BUILD/packages/Quillon-$NEWER_VERSION-win64.msi"
[ -f "$NEWER_MSI" ] || fail "no installer $NEWER_MSI"
bash scripts/test_windows_signing.sh "$NEWER_BUILD" "$MSI"

step "wine prefix"
wine_machine "$WORK/wine-prefix"

DRIVE_C="$WINEPREFIX/drive_c"
INSTALLED="$DRIVE_C/Program Files/Nimbrel/Quillon"
INSTALLED_CLI='C:\Program Files\Nimbrel\Quillon\QuillonCLI.exe'
# The Start-menu shortcut to the desktop program (its name is
# QX_CLIENT_SHORTCUT_NAME), in ProgramMenuFolder: on Windows, for a
# per-machine installation, the Start menu of every user; Wine's msiexec
# takes the installing user's.
SHORTCUT_NAME="Quillon Download Client.lnk"
SHORTCUTS=("$DRIVE_C/ProgramData/Microsoft/Windows/Start Menu/Programs/$SHORTCUT_NAME"
  "$DRIVE_C/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$SHORTCUT_NAME")
# The shortcut the installation made, or nothing.
find_shortcut() {
  local f
  for f in "${SHORTCUTS[@]}"; do
    [ ! -f "$f" ] || { echo "$f"; return; }
  done
}
DATA="$DRIVE_C/ProgramData/Nimbrel/Quillon"
LOGS="$WORK/logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"

# msiexec NAME ARGS...: one silent msiexec run, its log kept as LOGS/NAME.log.
msiexec() {
  local name="$1"
  shift
  wine_call 600 msiexec "$@" /qn /l*v "$(win_path "$LOGS/$name.log")" </dev/null >/dev/null 2>&1
}

# The entries of the installed programs whose name is Quillon.
installed_entries() {
  wine_call 60 uninstaller --list </dev/null 2>/dev/null | tr -d '\r' | grep -c '|||Quillon$' || true
}

# The version in the installed program's VERSIONINFO.
installed_version() {
  strings -el "$INSTALLED/QuillonCLI.exe" | grep -A1 -x FileVersion | tail -n 1
}

# fips_module_config_is_fresh: fipsmodule.cnf exists, was written by the
# module's self-tests, and holds no line this script planted.
check_fips_module_config() {
  local cnf="$INSTALLED/fipsmodule.cnf"
  [ -f "$cnf" ] || fail "no fipsmodule.cnf after installing"
  grep -q '^module-mac' "$cnf" || fail "fipsmodule.cnf holds no module checksum"
  if grep -q 'planted' "$cnf"; then fail "fipsmodule.cnf was not made again"; fi
}

# The black-box cases of the Windows product, on the installed program: its
# FIPS lines and where it takes its FIPS module from, and (with "register")
# a registration and an info request against the development local service.
run_blackbox() {
  local cases=(test_windows_registration.WindowsRegistration.test_start_up_reads_no_openssl_configuration_and_takes_fips_from_its_folder)
  [ "${1:-}" != register ] ||
    cases+=(test_windows_registration.WindowsRegistration.test_registration_then_info)
  (cd "$ROOT/tests/blackbox" &&
    QUILLON_CLI="$INSTALLED_CLI" QUILLON_LOCAL_SERVICE="$SERVICE" QUILLON_WINE="$WINE" \
      timeout --kill-after=30 900 python3 -m unittest -v "${cases[@]}" </dev/null)
}

step "silent install of $VERSION"
msiexec install /i "$(win_path "$MSI")" || fail "install of $MSI (log: $LOGS/install.log)"
for file in QuillonCLI.exe fips.dll openssl.exe openssl.cnf Quillon.spdx.json licenses/openssl.LICENSE.txt; do
  [ -f "$INSTALLED/$file" ] || fail "$file not installed"
done
if [ -f "$BUILD/src/QuillonClient.exe" ]; then
  for file in QuillonClient.exe WebView2Loader.dll WebView2Loader.LICENSE.txt; do
    [ -f "$INSTALLED/$file" ] || fail "$file not installed"
  done
  # The SDK's loader, never the tests' stand-in engine.
  cmp -s "$INSTALLED/WebView2Loader.dll" "$(cache_value QUILLON_WEBVIEW2_LOADER)" ||
    fail "the installed WebView2Loader.dll is not the WebView2 SDK's"
  SHORTCUT="$(find_shortcut)"
  [ -n "$SHORTCUT" ] || fail "no Start-menu shortcut $SHORTCUT_NAME"
  # Its target, as the shortcut holds it (ANSI or UTF-16).
  target="$(strings -a "$SHORTCUT" && strings -a -el "$SHORTCUT")"
  grep -qixF 'C:\Program Files\Nimbrel\Quillon\QuillonClient.exe' <<<"$target" ||
    fail "the shortcut does not start the installed QuillonClient.exe"
fi
# What we build and ship: ASLR, high-entropy VA, NX and the stack protector.
shipped=("$INSTALLED/QuillonCLI.exe" "$INSTALLED/fips.dll" "$INSTALLED/openssl.exe")
[ ! -f "$INSTALLED/QuillonClient.exe" ] || shipped+=("$INSTALLED/QuillonClient.exe")
bash "$ROOT/scripts/check_hardening.sh" windows "${shipped[@]}"
check_fips_module_config
[ "$(installed_entries)" = 1 ] || fail "not one entry in the installed programs"
[ "$(installed_version)" = "$VERSION" ] || fail "installed program is not version $VERSION"

# The development local service opens what the program protects with DPAPI:
# its Windows build, on this machine, with the FIPS module the installer made
# ready here beside it.
SERVICE_DIR="$WORK/service"
rm -rf "$SERVICE_DIR"
mkdir -p "$SERVICE_DIR"
install -m 0755 "$BUILD/tools/quillon_dev_local_service.exe" "$SERVICE_DIR/"
install -m 0644 "$INSTALLED/fips.dll" "$INSTALLED/fipsmodule.cnf" "$SERVICE_DIR/"
SERVICE="$SERVICE_DIR/quillon_dev_local_service.exe"

step "installed program: FIPS lines, registration"
run_blackbox register

if [ -f "$INSTALLED/QuillonClient.exe" ]; then
  step "installed desktop program without a WebView2 Runtime: dialog, status 1, no decoy loader"
  # The case on a display runs in a prefix of its own (Wine's desktop must be
  # made on that display); the one without a display in this one.
  (cd "$ROOT/tests/blackbox" &&
    QUILLON_CLIENT="$INSTALLED/QuillonClient.exe" QUILLON_WINE="$WINE" \
      QUILLON_DIALOG_PRESSER="$BUILD/tools/quillon_dialog_presser.exe" \
      QUILLON_DISPLAY_WINEPREFIX="$WORK/wine-prefix-display" \
      timeout --kill-after=30 900 python3 -m unittest -v test_windows_client </dev/null)
fi

step "silent upgrade to $NEWER_VERSION"
# A line the upgrade must not keep: the old configuration goes with the old
# product, and the new product's install action writes it afresh.
echo "# planted before the upgrade" >>"$INSTALLED/fipsmodule.cnf"
msiexec upgrade /i "$(win_path "$NEWER_MSI")" || fail "upgrade (log: $LOGS/upgrade.log)"
[ "$(installed_entries)" = 1 ] || fail "not one entry in the installed programs after the upgrade"
[ "$(installed_version)" = "$NEWER_VERSION" ] || fail "installed program is not version $NEWER_VERSION"
# The newer installer is the signed one: what it installed is signed, and runs.
for file in "$INSTALLED"/*.exe "$INSTALLED"/*.dll; do
  [ "${file##*/}" = WebView2Loader.dll ] ||
    osslsigncode verify -CAfile "$NEWER_BUILD/signing-test/ca/ca.pem" -in "$file" >/dev/null 2>&1 ||
    fail "the upgrade installed ${file##*/} unsigned"
done
check_fips_module_config
run_blackbox

step "older installer refuses to downgrade"
if msiexec downgrade /i "$(win_path "$MSI")"; then
  fail "the older installer installed over the newer one"
fi
[ "$(installed_entries)" = 1 ] || fail "not one entry in the installed programs after the refused downgrade"
[ "$(installed_version)" = "$NEWER_VERSION" ] || fail "the refused downgrade changed the program"

step "silent removal"
# Runtime data made by the program itself (the data folder and its logs),
# which the removal must leave.
wine_call 120 "$INSTALLED_CLI" -h </dev/null >"$LOGS/help.txt" 2>&1 || fail "installed program -h"
[ -d "$DATA/logs" ] || fail "the program made no data folder under ProgramData"
data_before="$(cd "$DATA" && find . | sort)"
msiexec remove /x "$(win_path "$NEWER_MSI")" || fail "removal (log: $LOGS/remove.log)"
[ "$(installed_entries)" = 0 ] || fail "an entry is left in the installed programs"
if [ -e "$INSTALLED" ] || [ -e "$(dirname "$INSTALLED")" ]; then
  find "$(dirname "$INSTALLED")" >&2
  fail "files of the installer are left"
fi
[ -z "$(find_shortcut)" ] || fail "the Start-menu shortcut is left"
[ "$(cd "$DATA" && find . | sort)" = "$data_before" ] || fail "the runtime data changed on removal"

step "Windows SDK: unpacked into an empty folder, consumers built with its own toolchain file, run"
cmake --build "$BUILD" -j "$JOBS" --target quillon_sdk_zip
SDK_ZIP="$BUILD/packages/Quillon-SDK-$VERSION-win64.zip"
SDK_ROOT="$WORK/sdk"
rm -rf "$SDK_ROOT"
mkdir -p "$SDK_ROOT"
(cd "$SDK_ROOT" && cmake -E tar xf "$SDK_ZIP")
SDK="$SDK_ROOT/Quillon-SDK-$VERSION-win64"
for file in toolchain-mingw64.cmake lib/cmake/Quillon/QuillonConfig.cmake lib/quillon/libcurl.a \
  lib/quillon/deps/libcrypto.a lib/quillon/deps/libz.a include/quillon-deps/nlohmann/json.hpp \
  include/quillon-deps/quillon_curl_renames.h bin/fips.dll bin/openssl.exe \
  share/doc/quillon-sdk/Quillon-SDK.spdx.json share/doc/quillon-sdk/licenses/openssl.LICENSE.txt \
  share/doc/quillon-sdk/licenses/curl.COPYING.txt share/doc/quillon-sdk/licenses/zlib.LICENSE.txt \
  share/doc/quillon-sdk/licenses/nlohmann-json.copyright.txt; do
  [ -f "$SDK/$file" ] || fail "no $file in $SDK_ZIP"
done
# The reference documentation, its pages and the example consumer, as in
# the Debian package.
check_sdk_docs "$SDK/share/doc/quillon-sdk" "$ROOT" || fail "the SDK's documentation"
# Nothing of the build machine: no path of the checkout, the build tree or
# the dependency cache in any file of the SDK (the ZIP's own target checks
# the binaries too, cmake/check_build_paths.cmake).
MINGW_PREFIX="$(cache_value QUILLON_MINGW_PREFIX)"
MINGW_CACHE="$(dirname "$MINGW_PREFIX")"
if grep -rIl -e "$ROOT" -e "$MINGW_CACHE" "$SDK"; then
  fail "the SDK names files of the build machine"
fi
# consumer SOURCE BUILD: configured and built as on a machine with Debian's
# MinGW-w64 and the SDK only: its toolchain file, no setting of this
# checkout's toolchain; afterwards no path of the dependency cache or of the
# build tree in what CMake wrote.
consumer() {
  rm -rf "$2"
  env -u QUILLON_MINGW_CACHE -u QUILLON_MINGW_PREFIX -u CMAKE_PREFIX_PATH \
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$SDK/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >"$2.configure.log" 2>&1 ||
    { cat "$2.configure.log" >&2; fail "configure of $1 against the SDK"; }
  cmake --build "$2" >"$2.build.log" 2>&1 || { cat "$2.build.log" >&2; fail "build of $1"; }
  grep -q "$SDK/lib/quillon/libquillon_common.a" "$2/build.ninja" ||
    fail "$1 does not link the SDK's library"
  if grep -l -e "$MINGW_CACHE" -e "$BUILD/src" -e "$BUILD/generated" \
    "$2/CMakeCache.txt" "$2/build.ninja" "$2/compile_commands.json"; then
    fail "$1 was built with files of this machine's build"
  fi
}
CONSUMER_BUILD="$WORK/consumer"
consumer "$ROOT/examples/sdk_consumer" "$CONSUMER_BUILD"
(cd "$ROOT/tests/blackbox" &&
  QUILLON_CLI="$INSTALLED_CLI" QUILLON_LOCAL_SERVICE="$SERVICE" QUILLON_WINE="$WINE" \
    QUILLON_SDK_CONSUMER="$CONSUMER_BUILD/sdk_consumer.exe" \
    timeout --kill-after=30 600 python3 -m unittest -v \
    test_windows_registration.WindowsRegistration.test_sdk_consumer_uses_the_machine_of_the_program \
    </dev/null)

step "Windows SDK: a component's own main(): start-up call, UTF-16 command line, FIPS as the ZIP says"
CONSUMERS="$WORK/consumers"
consumer "$ROOT/tests/install/consumers" "$CONSUMERS"
# The component ships as the documentation says: fips.dll from the SDK beside
# the program, fipsmodule.cnf made on this machine by the SDK's openssl.exe,
# with the command of the product's installer action.
APP="$WORK/component"
rm -rf "$APP"
mkdir -p "$APP"
install -m 0755 "$CONSUMERS/own_main.exe" "$SDK/bin/fips.dll" "$SDK/bin/openssl.exe" "$APP/"
install -m 0644 "$SDK/bin/openssl.cnf" "$APP/"
OPENSSL_CONF="$(win_path "$APP/openssl.cnf")" OPENSSL_MODULES="$(win_path "$APP")" \
  wine_call 300 "$APP/openssl.exe" fipsinstall -module "$(win_path "$APP/fips.dll")" \
  -out "$(win_path "$APP/fipsmodule.cnf")" -provider_name fips </dev/null >"$LOGS/sdk-fipsinstall.txt" 2>&1 ||
  { cat "$LOGS/sdk-fipsinstall.txt" >&2; fail "fipsinstall with the SDK's openssl.exe"; }
grep -q '^module-mac' "$APP/fipsmodule.cnf" || fail "the SDK's fipsinstall wrote no module checksum"
# own_main ARGS...: runs it; its standard output, without Windows line ends,
# in LOGS/own_main.out, its status in own_main_status.
own_main() {
  own_main_status=0
  wine_call 120 "$APP/own_main.exe" "$@" </dev/null >"$LOGS/own_main.raw" 2>"$LOGS/own_main.stderr" ||
    own_main_status=$?
  tr -d '\r' <"$LOGS/own_main.raw" >"$LOGS/own_main.out"
}
# argument, status, the last line of standard output
while IFS='|' read -r argument status expected; do
  own_main "$argument"
  got="$(tail -n 1 "$LOGS/own_main.out")"
  [ "$own_main_status" = "$status" ] && [ "$got" = "$expected" ] ||
    fail "own_main $argument: status $own_main_status, output '$(cat "$LOGS/own_main.out")' (expected $status, '$expected')"
done <<'CASES'
start|0|ok
nostart|1|caught: the Quillon library was used before quillon::start_program(argc, argv): call it first in main() (common_lib/fips/program_start.h)
fips|0|ok
CASES
# (The last case's output.)
grep -qx 'Open ssl version set.FIPS mode val=1' "$LOGS/own_main.out" ||
  fail "own_main fips: FIPS mode not on ($(cat "$LOGS/own_main.out"))"
# Without the fipsmodule.cnf made on this machine, FIPS mode fails.
mv "$APP/fipsmodule.cnf" "$APP/fipsmodule.cnf.aside"
own_main fips
mv "$APP/fipsmodule.cnf.aside" "$APP/fipsmodule.cnf"
[ "$own_main_status" = 1 ] &&
  [ "$(tail -n 1 "$LOGS/own_main.out")" = "caught: Error while setting the fips mode,cannot set it to 1.Exiting." ] ||
  fail "own_main fips without fipsmodule.cnf: status $own_main_status, output '$(cat "$LOGS/own_main.out")'"
# Characters no ANSI code page holds together reach the component as UTF-8
# through the start-up call (the UTF-16 command line, not argv).
own_main args 'pässwörd' '✓€' 'a b'
got="$(cat "$LOGS/own_main.out")"
[ "$own_main_status" = 0 ] && [ "$got" = $'70c3a4737377c3b67264\ne29c93e282ac\n612062' ] ||
  fail "own_main args: the command line arrived as '$got'"

# The SPDX documents of the installer and the SDK: the SPDX 2.3 schema, and
# the versions of what the binaries and the dependency cache hold; the
# check must also catch a wrong version, a component left out and a
# missing field in a copy of each.
step "inventory: the installer's and the SDK's SPDX documents against what the build linked"
python3 tests/packaging/check_inventory.py windows "$BUILD" "$ROOT" "$MSI" "$SDK_ZIP" --self-test ||
  fail "an SPDX document does not match what the build linked and bundled"

step ""
echo "== Windows installer (install, upgrade, removal) and SDK passed in $SECONDS s"
