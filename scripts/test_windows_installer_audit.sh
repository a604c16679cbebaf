#!/usr/bin/env bash
# What the Windows installer runs as LocalSystem, and the installed programs,
# read only from the installation folder, the Windows folder and the
# program's own data folder: nothing an ordinary user can plant decides their
# configuration or code.
#
#   scripts/test_windows_installer_audit.sh [BUILD]
#
# BUILD is a Windows product build (default build/windows-release); its
# installer is built if needed. On a fresh Wine prefix (BUILD/installer-audit)
# with drive C: only, and C:\ the working folder of every program (a folder
# name without a drive is looked up there, as on Windows; Wine would take
# one such as /var/cache/... as this machine's own folder through Z:):
#
#   1. every folder compiled into the shipped OpenSSL code (OPENSSLDIR,
#      ENGINESDIR, MODULESDIR, read from the installer's own programs) gets
#      an openssl.cnf that loads a provider, and that provider's DLL and a
#      fips.dll, so a lookup there would find them;
#   2. a silent install, then the installed program started, with Wine's
#      +file, +module and +process traces of every program the installer and
#      the programs start;
#   3. it fails when anything below those folders was looked for, or when any
#      configuration file or module was opened or looked for outside the
#      installation folder, the Windows folder (Wine's own Windows DLLs
#      included) and the program's data folder (scripts/lib/wine_trace_reads.py).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="$(realpath -m "${1:-build/windows-release}")"
[ -f "$BUILD/CMakeCache.txt" ] || { echo "no configured Windows build in $BUILD" >&2; exit 1; }
WORK="$BUILD/installer-audit"

# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh
# shellcheck source=lib/wine.sh
source scripts/lib/wine.sh

step "installer of the build ($BUILD)"
cmake --build "$BUILD" -j "$(nproc)" --target quillon_msi
VERSION="$(cat "$BUILD/quillon-version.txt")"
MSI="$BUILD/packages/Quillon-$VERSION-win64.msi"
[ -f "$MSI" ] || fail "no installer $MSI"
rm -rf "$WORK"
mkdir -p "$WORK/files"
msiextract -C "$WORK/files" "$MSI" >/dev/null

step "wine prefix, working folder C:"
wine_machine "$WORK/wine-prefix"
# Drive C: only, as on Windows: without Z: (this machine's root folder) a
# folder name without a drive, or a Unix-style one, is looked up on C:.
rm -f "$WINEPREFIX/dosdevices/z:"
DRIVE_C="$WINEPREFIX/drive_c"
INSTALLDIR='C:\Program Files\Nimbrel\Quillon\'
# The installer and its log on C:, and every Wine call below started from C:\.
install -m 0644 "$MSI" "$DRIVE_C/Quillon.msi"
cd "$DRIVE_C"

# unix_path WINDOWS_PATH: the file in this prefix that a program whose
# working folder is C:\ reaches by that name.
unix_path() {
  local path="${1//\\//}" drive=c
  if [[ "$path" =~ ^([A-Za-z]):(.*)$ ]]; then
    drive="${BASH_REMATCH[1],,}"
    path="${BASH_REMATCH[2]}"
  fi
  printf '%s/drive_%s/%s' "$WINEPREFIX" "$drive" "${path#/}"
}

step "planted at the folders compiled into OpenSSL"
# OpenSSL_version() keeps them as 'NAME: "folder"'.
compiled_dirs="$(find "$WORK/files" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec strings -a {} + |
  sed -n 's/^\(OPENSSLDIR\|ENGINESDIR\|MODULESDIR\): "\(.*\)"$/\1 \2/p' | sort -u)"
[ -n "$compiled_dirs" ] || fail "no OpenSSL folder found in the installer's programs"
compiled=()
while read -r name dir; do
  compiled+=("$dir")
  target="$(unix_path "$dir")"
  mkdir -p "$target"
  case "$name" in
    OPENSSLDIR)
      printf '%s\n' 'openssl_conf = planted_init' '[planted_init]' 'providers = planted_providers' \
        'engines = planted_engines' '[planted_providers]' 'planted = planted_provider' \
        '[planted_provider]' 'activate = 1' '[planted_engines]' 'planted = planted_engine' \
        '[planted_engine]' 'init = 1' >"$target/openssl.cnf"
      ;;
    *)
      # Any bytes do: what counts is whether a program looks for them.
      for file in planted.dll fips.dll; do
        echo "planted" >"$target/$file"
      done
      ;;
  esac
  echo "$name $dir -> ${target#"$WINEPREFIX/"}"
done <<<"$compiled_dirs"

# traced NAME ARGS...: one Wine call from C:\ with the file, module and
# process traces written to WORK/NAME.trace.
traced() {
  local name="$1"
  shift
  WINEDEBUG=+file,+module,+process wine_call 900 "$@" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.trace"
}

step "silent install, traced"
status=0
traced install msiexec /i 'C:\Quillon.msi' /qn /l*v 'C:\install.log' || status=$?
echo "msiexec: status $status, trace $(du -h "$WORK/install.trace" | cut -f1)"
[ -f "$(unix_path "$INSTALLDIR")QuillonCLI.exe" ] || status=1

step "installed program, traced"
program_status=0
traced program "${INSTALLDIR}QuillonCLI.exe" -h || program_status=$?

step "what the traces show"
# Allowed: the installation folder, the Windows folder (not its Temp, which
# users may write) and Wine's own
# Windows DLLs (what stands for the system's DLLs here; Wine maps them from
# its installation folder whatever the drives), and the program's runtime
# data folder (client.cfg is the program's own, docs/windows_installer.md).
# Also the files directly in the folders above the installation folder (C:\,
# C:\Program Files, C:\Program Files\Nimbrel), in which only administrators
# may create files: the shell looks for their desktop.ini when the installer
# makes the Start-menu shortcut.
above=()
folder="${INSTALLDIR%\\}"
while [[ "$folder" == *\\* ]]; do
  folder="${folder%\\*}"
  above+=("$folder\\")
done
wine_dlls="$(dirname "$(find /usr/lib -path '*/wine/x86_64-windows/kernel32.dll' -print -quit)")"
[ "$wine_dlls" != . ] || fail "no folder of Wine's Windows DLLs"
if ! python3 "$ROOT/scripts/lib/wine_trace_reads.py" "$WORK/names.txt" \
  --allow "$INSTALLDIR" 'C:\windows' "Z:$wine_dlls" 'C:\ProgramData\Nimbrel\Quillon' \
  --except 'C:\windows\Temp' \
  --files-in "${above[@]}" \
  --compiled "${compiled[@]}" -- "$WORK"/*.trace >"$WORK/findings.txt"; then
  cat "$WORK/findings.txt" >&2
  fail "the installer or the installed program reads what a user could plant (traces: $WORK)"
fi
cat "$WORK/findings.txt"
[ "$status" = 0 ] || fail "install (status $status, log: $DRIVE_C/install.log)"
[ "$program_status" = 0 ] || fail "the installed QuillonCLI.exe -h (status $program_status)"
[ -f "$(unix_path "$INSTALLDIR")fipsmodule.cnf" ] || fail "the install made no fipsmodule.cnf"

step ""
echo "== Windows installer audit passed: nothing read outside $INSTALLDIR and C:\\windows ($SECONDS s)"
