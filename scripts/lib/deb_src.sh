#!/usr/bin/env bash
# Sourced by the scripts that fetch Debian source packages.
#
# ensure_deb_src: makes sure apt knows where Debian's source packages are.
# The address, suites and keyring are taken from the machine's own apt
# sources (the stanzas that are signed by Debian's archive keyring), so the
# project names no archive of its own.
ensure_deb_src() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if grep -rqs "^Types:.*deb-src" /etc/apt/sources.list.d/ ||
    grep -qs "^deb-src " /etc/apt/sources.list; then
    return 0
  fi
  local entries
  entries="$(deb_src_entries)"
  if [ -z "$entries" ]; then
    echo "no Debian archive in the machine's apt sources to take source packages from" >&2
    return 1
  fi
  printf '%s\n' "$entries" | $sudo tee /etc/apt/sources.list.d/quillon-deb-src.sources >/dev/null
  $sudo apt-get update -q >&2
}

# deb_src_entries: deb822 stanzas of type deb-src mirroring the machine's
# Debian binary sources (deb822 files and one-line sources.list entries).
deb_src_entries() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      # Only the release itself: its updates and security suites may list
      # newer sources than the archive serves.
      function flush() {
        split(suites, s, /[ \t]+/)
        if (types ~ /(^| )deb( |$)/ && signed ~ /debian-archive-keyring/ && uris != "" &&
            s[1] !~ /-(security|updates|backports)$/)
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: %s\n\n", uris, s[1], comps, signed
        types = uris = suites = comps = signed = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); signed = $0 }
      END { flush() }
    ' "$f"
  done
  # One-line entries: those without options (the system keyring, Debian's)
  # or signed by Debian's archive keyring.
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ([^[]|\[[^]]*debian-archive-keyring[^]]*\])' /etc/apt/sources.list |
      grep -Ev -- '-(security|updates|backports) ' |
      sed 's/^deb /deb-src /' || true
  fi
}
