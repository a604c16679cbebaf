#!/usr/bin/env bash
# scripts/test_packages.sh BUILD_DIR
# Makes the Debian packages from a release build tree (the `release` preset,
# build/release) and checks them: each is unpacked into a temporary root
# (dpkg-deb -x); the installed programs are stripped, their debug files in
# quillon-dbg match them, and every package carries the project's version;
# the maintainer scripts and the installed programs, run as root, look at
# nothing an ordinary user could change (scripts/lib/root_reads.py);
# the installed QuillonCLI passes its black-box cases against the
# development local service; the example consumer (examples/sdk_consumer) is
# built against the unpacked SDK and run against the same service, and a
# component built with each supported compiler runs (tests/install/
# check_compilers.py), the refused ones refused; nothing of the build machine
# is left in what the SDK installs; the SDK's reference documentation is in
# libquillon-dev; apt resolves every package's dependencies (--simulate); the
# signed apt repository of the packages installs quillon-cli and refuses
# changed files (scripts/test_apt_repo.sh); lintian passes.
#
# QUILLON_PACKAGE_BLACKBOX: the black-box modules (tests/blackbox/*.py, as
# module names) run against the installed program, with QUILLON_CLI naming
# it. Add a module there to run more of them against the packages.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
src=$(pwd)
blackbox_modules=${QUILLON_PACKAGE_BLACKBOX:-"test_installed_package test_cli test_failure_table"}

# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh
# shellcheck source=lib/packages.sh
source scripts/lib/packages.sh
# shellcheck source=lib/check_sdk_docs.sh
source scripts/lib/check_sdk_docs.sh

# What this script needs beyond the build's own packages: lintian,
# desktop-file-validate (lintian runs it on the desktop entry),
# dpkg-shlibdeps (CPack's dependencies of the programs), strace (what the
# packages' scripts and programs look at as root), apt-ftparchive (apt-utils)
# and gpg (the signed apt repository).
step "packages: tools"
install_packages lintian desktop-file-utils dpkg-dev file strace apt-utils gpg

step "packages: build what ships"
cmake --build "$build" -j "$(nproc)" --target quillon_shipped quillon_package_docs \
  quillon_common quillon_sdk_common quillon_sdk_platform_dev quillon_platform quillon_program_entry \
  quillon_sdk_docs quillon_testing quillon_dev_local_service \
  quillon_failing_random_shim
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }

step "packages: make the packages (CPack)"
packages="$build/packages"
rm -rf "$packages"
# The files in the packages carry the time of the last commit, not the time
# of this run.
SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH
(cd "$build" && cpack --config CPackConfig.cmake -B "$packages" >/dev/null)
rm -rf "$packages/_CPack_Packages"
ls -l "$packages"

work=$(mktemp -d /tmp/quillon-packages.XXXXXX)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
root="$work/root"

step "packages: unpack, versions, stripped programs, debug files"
for deb in "$packages"/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  got=$(dpkg-deb -f "$deb" Version)
  [ "$got" = "$version-1" ] || { echo "$name: version $got, not $version-1" >&2; exit 1; }
  dpkg-deb -x "$deb" "$root"
  echo "$name $got: $(dpkg-deb -c "$deb" | grep -vc '/$') files"
done
for program in QuillonCLI QuillonClient; do
  file="$root/usr/bin/$program"
  if [ ! -e "$file" ]; then
    [ "$program" = QuillonClient ] && continue
    echo "$program is missing from the packages" >&2
    exit 1
  fi
  if readelf -S "$file" | grep -q '\.debug_info'; then
    echo "$program is not stripped" >&2
    exit 1
  fi
  id=$(readelf -n "$file" 2>/dev/null | sed -n 's/.*Build ID: //p')
  debug="$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  [ -f "$debug" ] || { echo "$program: no debug file $debug" >&2; exit 1; }
  [ "$(readelf -n "$debug" 2>/dev/null | sed -n 's/.*Build ID: //p')" = "$id" ] || { echo "$debug belongs to another build" >&2; exit 1; }
  readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' || { echo "$debug holds no debug information" >&2; exit 1; }
  echo "$program: stripped, debug information in ${debug#"$root"}"
done

step "packages: nothing of the build machine in them"
# No path of the checkout, the build tree or the libcurl cache in any file
# (programs, debug files and archives included), and no development setting
# in the SDK's headers and CMake files.
leaks=$(grep -rla -e "$src" -e "$build" -e /var/cache/quillon "$root" || true)
leaks+=$(grep -rl -e QUILLON_DEV_ "$root/usr/include" "$root/usr/lib/cmake" || true)
[ -z "$leaks" ] || { echo "paths or development settings of the build machine in: $leaks" >&2; exit 1; }
# The settings header fixes the values the library was built with.
diff -u "$build/generated/qx_build_settings.h" "$root/usr/include/quillon/qx_build_settings.h"

step "packages: the SDK's reference documentation, its pages and the example beside it"
check_sdk_docs "$root/usr/share/doc/libquillon-dev" "$src"

step "packages: the example consumer, built against the unpacked SDK"
cmake -S "$src/examples/sdk_consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=ON >/dev/null
cmake --build "$work/consumer" >/dev/null
# It links the SDK's archives and its libcurl, nothing of the build tree.
grep -q "$root/usr/lib/quillon/libquillon_common.a" "$work/consumer/build.ninja"
if grep -q -e "$build" -e /var/cache/quillon-curl "$work/consumer/build.ninja"; then
  echo "the consumer was built with files of the build tree" >&2
  exit 1
fi

step "packages: components built with clang 14 and 16 against the unpacked SDK; clang 15 and libc++ refused"
python3 tests/install/check_compilers.py --source-dir "$src" --prefix "$root/usr" --work "$work/compilers"
# nlohmann-json's types are in the SDK's interface under a namespace named
# after the whole version: the SDK depends on the version it was built with.
json=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
json=${json%-*}
depends=$(dpkg-deb -f "$packages"/libquillon-dev_*.deb Depends)
case "$depends" in
  *"nlohmann-json3-dev (>= $json), nlohmann-json3-dev (<< ${json%.*}.$((${json##*.} + 1))~)"*) ;;
  *) echo "libquillon-dev depends on \"$depends\", not on nlohmann-json3-dev $json alone" >&2; exit 1 ;;
esac

step "packages: black-box cases of the installed programs (${blackbox_modules})"
(cd "$src/tests/blackbox" &&
  QUILLON_CLI="$root/usr/bin/QuillonCLI" QUILLON_LOCAL_SERVICE="$build/tools/quillon_dev_local_service" \
    QUILLON_SDK_CONSUMER="$work/consumer/sdk_consumer" QUILLON_FAILURE_VARIANTS=product \
    QUILLON_FAILING_RANDOM_SHIM="$build/tests/blackbox/libquillon_failing_random_shim.so" \
    timeout 900 python3 -m unittest $blackbox_modules)

step "packages: bash completion of QuillonCLI's options and choices"
# complete WORDS...: what the installed completion offers for the last word.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _QuillonCLI
    [ "${#COMPREPLY[@]}" -eq 0 ] || printf "%s " "${COMPREPLY[@]}"' sh "$root/usr/share/bash-completion/completions/QuillonCLI" "$@"
}
while IFS='|' read -r words expected; do
  read -ra argv <<<"$words"
  # A line that ends in a space completes an empty word.
  [ "${words% }" = "$words" ] || argv+=("")
  got=$(complete_words "${argv[@]}")
  [ "$got" = "$expected" ] || { echo "completion of '$words': '$got', expected '$expected'" >&2; exit 1; }
done <<'CASES'
QuillonCLI --action |reg info 
QuillonCLI --action i|info 
QuillonCLI --action=r|--action=reg 
QuillonCLI --action reg -pr |True False 
QuillonCLI --action reg -pr F|False 
QuillonCLI --action reg -p|-pr -pip -ppo -pur -ppa 
QuillonCLI --a|--action 
QuillonCLI --action reg -token |
CASES
echo "completion: options, --action and -pr choices"

step "packages: runtime data stays on remove and upgrade, goes on purge"
# dpkg works on a root of its own; the maintainer scripts run outside it
# with DPKG_ROOT naming it. The dependencies are the real system's (checked
# by apt below), so they are not looked for in the empty root.
life="$work/lifecycle"
mkdir -p "$life/var/lib/dpkg/info" "$life/var/lib/dpkg/updates"
touch "$life/var/lib/dpkg/status" "$life/var/lib/dpkg/available"
# Everything dpkg and the maintainer scripts do, as root, is traced for the
# audit below.
root_trace=(strace -f -qq -y -A -o "$work/root.trace" -e trace=%file,%process,chdir)
dpkg_root() {
  "${root_trace[@]}" dpkg --root="$life" --force-script-chrootless --force-depends --force-not-root "$@" \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
}
cli_deb=$(ls "$packages"/quillon-cli_*.deb)
data="$life/var/lib/quillon/Nimbrel/Quillon"
dpkg_root -i "$cli_deb"
[ -x "$life/usr/bin/QuillonCLI" ] && [ -d "$life/var/lib/quillon" ]
mkdir -p "$data/logs"
echo "[CONFIG]" >"$data/client.cfg"
dpkg_root -i "$cli_deb"  # the same version again: the upgrade's scripts run
[ -f "$data/client.cfg" ] || { echo "an upgrade deleted the runtime data" >&2; exit 1; }
dpkg_root -r quillon-cli
[ ! -e "$life/usr/bin/QuillonCLI" ] && [ -f "$data/client.cfg" ] || { echo "remove: program left or data gone" >&2; exit 1; }
dpkg_root -P quillon-cli
[ ! -e "$life/var/lib/quillon" ] || { echo "purge left /var/lib/quillon" >&2; exit 1; }
echo "install, upgrade, remove keep /var/lib/quillon; purge deletes it"

step "packages: what runs as root reads nothing a user could have put there"
# The maintainer scripts (traced above) and the installed programs, started
# as root: every file and folder they looked at, and every folder above it,
# is root's and writable by root only (scripts/lib/root_reads.py). The
# programs start in a folder of root's, as the desktop entry starts the
# window in /var/lib/quillon: their data folder is below the working folder.
# The window has no display here: it goes as far as its start-up reads.
mkdir -p "$work/as-root"
(cd "$work/as-root" && "${root_trace[@]}" "$root/usr/bin/QuillonCLI" -h >/dev/null 2>&1 </dev/null) ||
  { echo "QuillonCLI -h failed as root" >&2; exit 1; }
if [ -e "$root/usr/bin/QuillonClient" ]; then
  (cd "$work/as-root" && env -u DISPLAY -u WAYLAND_DISPLAY \
    "${root_trace[@]}" "$root/usr/bin/QuillonClient" >/dev/null 2>&1 </dev/null) || true
fi
python3 "$src/scripts/lib/root_reads.py" "$work/root.trace" ||
  { echo "as root, the packages' scripts or programs look at files a user could change" >&2; exit 1; }

step "packages: dependencies resolve (apt-get install --simulate)"
apt-get install --simulate -q "$packages"/*.deb >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
grep -E '^(Inst|Conf) ' "$work/apt.log" | grep -c '^Inst' | sed 's/^/packages apt would install: /'

step "packages: SPDX documents against the schema and what the build linked"
# Also a wrong version, a component left out and a missing field in a copy
# of each document: the check must catch them.
python3 "$src/tests/packaging/check_inventory.py" deb "$build" "$packages"/*.deb --self-test

step "packages: signed apt repository"
bash "$src/scripts/test_apt_repo.sh" "$packages"

step "packages: lintian"
# Info tags are shown, not failed on.
lintian --fail-on error,warning --display-info "$packages"/*.deb
echo "lintian: clean"

step ""
echo "== packages: all checks passed"
