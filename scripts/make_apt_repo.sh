#!/usr/bin/env bash
# Makes or updates a signed apt repository of the Debian packages, for an
# administrator to publish (any static web server, or a folder):
#
#   scripts/make_apt_repo.sh [--key KEY] [--suite SUITE] REPO DEB...
#
#   REPO/pool/main/*.deb                 the packages (added to what is there)
#   REPO/dists/SUITE/main/binary-ARCH/Packages, Packages.gz
#   REPO/dists/SUITE/Release             the indices' sizes and hashes
#   REPO/dists/SUITE/InRelease           Release, clear-signed
#   REPO/dists/SUITE/Release.gpg         Release's detached signature
#   REPO/SHA256SUMS, SHA256SUMS.asc      the packages' SHA-256 sums, signed
#   REPO/quillon-archive-keyring.gpg     the signing key's public part, for
#                                        apt's signed-by
#
# KEY: the gpg key that signs (a fingerprint or user ID; default gpg's
# default key), from the keyring of GNUPGHOME; gpg's agent asks for its
# passphrase, never this script. SUITE: default bookworm (Debian 12, what
# the packages are built for). A package already in the pool under the same
# file name must be the same file: a published version never changes.
# Needs apt-utils (apt-ftparchive) and gpg.
set -euo pipefail
usage() {
  echo "usage: $0 [--key KEY] [--suite SUITE] REPO DEB..." >&2
  exit 2
}
key=""
suite=bookworm
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || usage; key="$2"; shift 2 ;;
    --suite) [ $# -ge 2 ] || usage; suite="$2"; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
fail() {
  echo "make_apt_repo.sh: $*" >&2
  exit 1
}
[[ "$suite" =~ ^[a-z0-9][a-z0-9.+-]*$ ]] || fail "not a suite name: $suite"
for tool in apt-ftparchive gpg; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (Debian packages apt-utils, gpg)"
done
repo="$1"
shift
gpg_sign=(gpg --quiet --no-auto-check-trustdb)
[ -z "$key" ] || gpg_sign+=(--local-user "$key")
# The key must be there before anything is written.
gpg --quiet --no-auto-check-trustdb --with-colons --list-secret-keys ${key:+"$key"} 2>/dev/null | grep -q '^sec:' ||
  fail "no secret key ${key:-"(the default key)"} in gpg's keyring (GNUPGHOME: ${GNUPGHOME:-~/.gnupg})"

pool="$repo/pool/main"
# Every package is checked before the first is added.
for deb in "$@"; do
  dpkg-deb -f "$deb" Package >/dev/null 2>&1 || fail "$deb is no Debian package"
  name="${deb##*/}"
  [ ! -e "$pool/$name" ] || cmp -s "$deb" "$pool/$name" ||
    fail "$name is in the pool already, with other content"
done
mkdir -p "$pool"
for deb in "$@"; do
  name="${deb##*/}"
  if [ ! -e "$pool/$name" ]; then
    cp "$deb" "$pool/$name.new"
    mv "$pool/$name.new" "$pool/$name"
  fi
  echo "$name ($(dpkg-deb -f "$deb" Architecture))"
done

# One index per architecture of the pool ("all" packages are in each).
mapfile -t archs < <(for deb in "$pool"/*.deb; do dpkg-deb -f "$deb" Architecture; done |
  grep -vx all | sort -u)
[ "${#archs[@]}" -gt 0 ] || archs=(amd64)
dists="$repo/dists/$suite"
rm -rf "$dists.new"
# SHA-256 and SHA-512 only: apt trusts neither MD5 nor SHA-1.
no_weak_hashes=(-o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false)
for arch in "${archs[@]}"; do
  dir="$dists.new/main/binary-$arch"
  mkdir -p "$dir"
  # File names in the index are relative to the repository's root.
  (cd "$repo" && apt-ftparchive "${no_weak_hashes[@]}" --arch "$arch" packages pool/main) >"$dir/Packages"
  gzip -9n <"$dir/Packages" >"$dir/Packages.gz"
done
(cd "$dists.new" && apt-ftparchive "${no_weak_hashes[@]}" \
  -o APT::FTPArchive::Release::Origin=Nimbrel \
  -o APT::FTPArchive::Release::Label=Quillon \
  -o "APT::FTPArchive::Release::Suite=$suite" \
  -o "APT::FTPArchive::Release::Codename=$suite" \
  -o "APT::FTPArchive::Release::Architectures=${archs[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o "APT::FTPArchive::Release::Description=Quillon download client" \
  release .) >"$repo/Release.new"
mv "$repo/Release.new" "$dists.new/Release"
"${gpg_sign[@]}" --clearsign --output "$dists.new/InRelease" "$dists.new/Release"
"${gpg_sign[@]}" --armor --detach-sign --output "$dists.new/Release.gpg" "$dists.new/Release"
rm -rf "$dists"
mv "$dists.new" "$dists"

(cd "$pool" && sha256sum -- *.deb) >"$repo/SHA256SUMS.new"
rm -f "$repo/SHA256SUMS.asc.new"
"${gpg_sign[@]}" --armor --detach-sign --output "$repo/SHA256SUMS.asc.new" "$repo/SHA256SUMS.new"
mv "$repo/SHA256SUMS.new" "$repo/SHA256SUMS"
mv "$repo/SHA256SUMS.asc.new" "$repo/SHA256SUMS.asc"

# The public key that signed (its primary key, as the signature names it),
# for apt's signed-by, as a binary keyring.
fingerprint=$(gpg --no-auto-check-trustdb --status-fd 1 --verify "$dists/InRelease" 2>/dev/null | awk '$2 == "VALIDSIG" { print $NF }')
[ -n "$fingerprint" ] || fail "gpg cannot verify the signature it just made on $dists/InRelease"
gpg --quiet --no-auto-check-trustdb --export "$fingerprint" >"$repo/quillon-archive-keyring.gpg.new"
mv "$repo/quillon-archive-keyring.gpg.new" "$repo/quillon-archive-keyring.gpg"
echo "signed by $fingerprint: $repo/dists/$suite (${archs[*]}), $(wc -l <"$repo/SHA256SUMS") packages"
