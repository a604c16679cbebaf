#!/usr/bin/env bash
# The hardening of what ships (cmake/hardening.cmake), checked in the built
# files:
#
#   scripts/check_hardening.sh linux BUILD    the programs of a Linux tree pass
#       Debian's hardening-check (stack protector, fortified functions,
#       read-only relocations bound at start, PIE; CET is left out, see
#       cmake/hardening.cmake), and the static libraries it links, our
#       libquillon_core.a (the library the programs link) and the minimal
#       libcurl.a, call the stack protector and checked (_chk) functions
#   scripts/check_hardening.sh windows FILE...   each PE file has ASLR
#       (DYNAMIC_BASE), high-entropy addresses (HIGH_ENTROPY_VA) and NX
#       (NX_COMPAT), and carries GCC's stack protector: libssp, linked in
#       statically, whose failure message is in the file, stripped or not
set -euo pipefail

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# calls_protection LIBRARY: the archive's objects call __stack_chk_fail and
# at least one checked function.
calls_protection() {
  local symbols
  symbols=$(nm "$1" 2>/dev/null | sed -n 's/^ *U //p' | sort -u)
  grep -qx '__stack_chk_fail' <<<"$symbols" || fail "$1: no stack protector"
  grep -qE '^__[a-z0-9_]+_chk$' <<<"$symbols" || fail "$1: no checked (_FORTIFY_SOURCE) function"
  echo "$1: stack protector, checked functions $(grep -cE '^__[a-z0-9_]+_chk$' <<<"$symbols")"
}

linux() {
  local tree="$1" program library
  for program in "$tree/src/QuillonCLI" "$tree/src/QuillonClient"; do
    [ -x "$program" ] || fail "no $program"
    hardening-check --nocfprotection "$program" || fail "$program: hardening-check"
  done
  for library in "$tree/src/common_lib/libquillon_core.a" \
      "$(sed -n 's/^QUILLON_CURL_PREFIX:[A-Z]*=//p' "$tree/CMakeCache.txt")/lib/libcurl.a"; do
    [ -f "$library" ] || fail "no $library"
    calls_protection "$library"
  done
}

windows() {
  local file header objdump=x86_64-w64-mingw32-objdump flag
  for file in "$@"; do
    [ -f "$file" ] || fail "no $file"
    header=$("$objdump" -p "$file")
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
      grep -qw "$flag" <<<"$header" || fail "$file: no $flag"
    done
    grep -qa 'stack smashing detected' "$file" || fail "$file: no stack protector (libssp)"
    echo "$file: ASLR, high-entropy VA, NX, stack protector"
  done
}

case "${1:-}" in
  linux) [ $# -eq 2 ] || fail "usage: $0 linux BUILD"; linux "$2" ;;
  windows) shift; [ $# -gt 0 ] || fail "usage: $0 windows FILE..."; windows "$@" ;;
  *) fail "usage: $0 linux BUILD | windows FILE..." ;;
esac
