#!/usr/bin/env bash
# The signed apt repository (scripts/make_apt_repo.sh) of the Debian packages
# in PACKAGES, tried as a machine that adds it would, without touching this
# machine's apt or dpkg:
#
#   1. a throwaway signing key in a GNUPGHOME of its own makes the
#      repository, a second run adds a package to it; SHA256SUMS and its
#      signature verify (gpgv, sha256sum -c); a published package cannot be
#      replaced by other content;
#   2. the repository, served on loopback over HTTP, is added with signed-by
#      to an apt configuration of the test's own (APT_CONFIG: its own sources,
#      lists, cache and trust, none of /etc/apt/apt.conf.d); apt-get installs
#      quillon-cli from it into a root of its own (dpkg --root, its status a
#      copy of this machine's, so the dependencies are this machine's
#      packages, resolved through the indices of its own archive, copied:
#      nothing but the repository is downloaded);
#   3. a changed .deb (one byte, same size) is refused with a hash mismatch,
#      a changed InRelease with a bad signature, a repository signed by
#      another key as unsigned: nothing is installed from them.
#
#   scripts/test_apt_repo.sh PACKAGES
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PACKAGES" >&2; exit 2; }
packages="$(realpath "$1")"
cd "$(dirname "$0")/.."
src="$PWD"

# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh

work=$(mktemp -d /tmp/quillon-apt-repo.XXXXXX)
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  # gpg's agents of the throwaway homes end with them.
  for home in "$work"/gnupg*; do
    [ ! -d "$home" ] || GNUPGHOME="$home" gpgconf --kill all 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# new_key HOME NAME: a throwaway signing key without passphrase in HOME.
new_key() {
  mkdir -m 0700 "$1"
  GNUPGHOME="$1" gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
    --quick-gen-key "$2" rsa3072 sign never 2>/dev/null
}

step "apt repository: made with a throwaway key, SHA256SUMS verified"
new_key "$work/gnupg" "Quillon test archive"
debs=()
for deb in "$packages"/*.deb; do
  # The development platform's library is for tests only, never published.
  case "${deb##*/}" in libquillon-development-platform-dev_*) continue ;; esac
  debs+=("$deb")
done
cli_deb=$(ls "$packages"/quillon-cli_*.deb)
version=$(dpkg-deb -f "$cli_deb" Version)
repo="$work/repo"
# Made with all packages but the last, which a second run adds: the
# published ones stay.
GNUPGHOME="$work/gnupg" bash "$src/scripts/make_apt_repo.sh" "$repo" "${debs[@]:0:${#debs[@]}-1}"
GNUPGHOME="$work/gnupg" bash "$src/scripts/make_apt_repo.sh" "$repo" "${debs[@]: -1}"
[ "$(grep -c '^Package: ' "$repo/dists/bookworm/main/binary-amd64/Packages")" = "${#debs[@]}" ] ||
  fail "the index does not list every package"
keyring="$repo/quillon-archive-keyring.gpg"
gpgv --keyring "$keyring" "$repo/SHA256SUMS.asc" "$repo/SHA256SUMS" 2>/dev/null ||
  fail "SHA256SUMS.asc does not verify with the repository's keyring"
(cd "$repo/pool/main" && sha256sum --quiet -c "$repo/SHA256SUMS") || fail "sha256sum -c SHA256SUMS"
[ "$(wc -l <"$repo/SHA256SUMS")" = "${#debs[@]}" ] || fail "SHA256SUMS does not list every package"
# change_byte FILE: one byte of FILE's last kilobyte (in a package, its
# files' compressed data) changed, the size kept.
change_byte() {
  local offset=$(($(stat -c %s "$1") - 1000)) old
  old=$(od -An -tx1 -j "$offset" -N1 "$1" | tr -d ' ')
  if [ "$old" = 58 ]; then printf 'Y'; else printf 'X'; fi |
    dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}
# A package again under its name, with other content, is refused.
cp "$cli_deb" "$work/changed.deb"
change_byte "$work/changed.deb"
mkdir "$work/other" "$work/gnupg-empty"
chmod 0700 "$work/gnupg-empty"
cp "$work/changed.deb" "$work/other/${cli_deb##*/}"
# Refused runs on the repository: GNUPGHOME | package | what it says. None
# changes it.
sums_before=$(cat "$repo/SHA256SUMS" "$repo/dists/bookworm/InRelease")
while IFS='|' read -r home deb expected; do
  if GNUPGHOME="$work/$home" bash "$src/scripts/make_apt_repo.sh" "$repo" "$work/$deb" >"$work/refused.log" 2>&1; then
    fail "make_apt_repo.sh took $deb with $home"
  fi
  grep -qF "$expected" "$work/refused.log" || { cat "$work/refused.log"; fail "with $home and $deb, no '$expected'"; }
done <<CASES
gnupg|other/${cli_deb##*/}|in the pool already, with other content
gnupg|repo/SHA256SUMS|is no Debian package
gnupg-empty|changed.deb|no secret key
CASES
cmp -s "$cli_deb" "$repo/pool/main/${cli_deb##*/}" || fail "the published package changed"
[ "$(cat "$repo/SHA256SUMS" "$repo/dists/bookworm/InRelease")" = "$sums_before" ] ||
  fail "a refused run changed the repository"
[ -z "$(find "$repo" -name '*.new')" ] || fail "a refused run left files behind"

step "apt repository: served on loopback"
# serve DIR: an HTTP server on a free loopback port for DIR; sets port.
serve() {
  rm -f "$work/port"
  python3 - "$1" "$work/port" <<'PY' >"$work/server.log" 2>&1 &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".new", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[2] + ".new", sys.argv[2])
server.serve_forever()
PY
  server_pid=$!
  local i
  for i in $(seq 100); do
    [ ! -f "$work/port" ] || break
    sleep 0.1
  done
  [ -f "$work/port" ] || fail "the loopback server did not start: $(cat "$work/server.log")"
  port=$(cat "$work/port")
}
mkdir -p "$work/served"
serve "$work/served"

# The machine's side: its own apt configuration and a dpkg root.
apt_dir="$work/apt"
root="$work/root"
mkdir -p "$apt_dir"/{parts,empty,preferences.d,trusted.gpg.d,state/lists/partial,cache/archives/partial,log}
mkdir -p "$root/var/lib/dpkg"/{info,updates,triggers} "$root/var/log" "$root/etc/apt/keyrings"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
touch "$root/var/lib/dpkg/available"
# Their file lists stay out of this root (dpkg would warn about each).
dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${binary:Package}\n' |
  (cd "$root/var/lib/dpkg/info" && xargs -r -I{} touch {}.list)
# The indices of this machine's own archive, as its last apt-get update left
# them (never fetched again here).
find /var/lib/apt/lists -maxdepth 1 -type f ! -name lock -exec cp -t "$apt_dir/state/lists" {} +
machine_parts=$(eval "$(apt-config shell d Dir::Etc::sourceparts/d)"; echo "$d")
machine_list=$(eval "$(apt-config shell f Dir::Etc::sourcelist/f)"; echo "$f")
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::main "/dev/null";
Dir::Etc::parts "$apt_dir/parts";
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/sources.list.d";
Dir::Etc::preferences "$apt_dir/preferences";
Dir::Etc::preferencesparts "$apt_dir/preferences.d";
Dir::Etc::trusted "$apt_dir/trusted.gpg";
Dir::Etc::trustedparts "$apt_dir/trusted.gpg.d";
Dir::State "$apt_dir/state";
Dir::State::status "$root/var/lib/dpkg/status";
Dir::Cache "$apt_dir/cache";
Dir::Log "$apt_dir/log";
Acquire::Languages "none";
Acquire::http::Timeout "30";
Acquire::Retries "0";
APT::Sandbox::User "root";
DPkg::Options { "--root=$root"; "--log=$root/var/log/dpkg.log"; "--force-script-chrootless"; "--force-not-root"; };
EOF
export APT_CONFIG="$apt_dir/apt.conf"
# The machine's own sources, read only (for the dependencies' indices).
mkdir -p "$apt_dir/sources.list.d"
[ ! -f "$machine_list" ] || cp "$machine_list" "$apt_dir/sources.list.d/machine.list"
find "$machine_parts" -maxdepth 1 -type f \( -name '*.list' -o -name '*.sources' \) \
  -exec cp -t "$apt_dir/sources.list.d" {} + 2>/dev/null || true
cp "$keyring" "$root/etc/apt/keyrings/quillon-archive-keyring.gpg"

# publish REPO: REPO is what the server serves; the machine's list of it
# and what it fetched are forgotten.
publish() {
  rm -rf "$work/served"
  cp -a "$1" "$work/served"
  find "$apt_dir/state/lists" -maxdepth 1 -name '127.0.0.1:*' -delete
  rm -f "$apt_dir/cache/archives/"*.deb "$apt_dir/cache/"*.bin
}
# update: apt-get update of the Quillon repository only (the machine's
# archive is not fetched; its copied indices stay). A repository whose
# signature fails is a warning to apt-get update, not an error: apt keeps
# what it had (here nothing) and goes on.
update() {
  apt-get update -q -o Dir::Etc::sourceparts="$apt_dir/empty" -o APT::Get::List-Cleanup=false \
    >"$work/update.log" 2>&1
}
install_cli() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends quillon-cli \
    >"$work/install.log" 2>&1
}
installed_cli() {
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' quillon-cli 2>/dev/null || true
}
echo "deb [signed-by=$root/etc/apt/keyrings/quillon-archive-keyring.gpg] http://127.0.0.1:$port bookworm main" \
  >"$apt_dir/sources.list"

step "apt repository: apt-get installs quillon-cli from it (signed-by, an apt root of its own)"
publish "$repo"
update || { cat "$work/update.log"; fail "apt-get update of the signed repository"; }
if grep -E '^(W|E):' "$work/update.log"; then fail "apt-get update warned"; fi
apt-cache policy quillon-cli >"$work/policy.log"
grep -q "http://127.0.0.1:$port bookworm/main amd64 Packages" "$work/policy.log" ||
  { cat "$work/policy.log"; fail "apt does not see quillon-cli in the repository"; }
install_cli || { cat "$work/install.log"; fail "apt-get install quillon-cli"; }
[ "$(installed_cli)" = "install ok installed $version" ] || fail "quillon-cli not installed: $(installed_cli)"
[ -x "$root/usr/bin/QuillonCLI" ] && [ -d "$root/var/lib/quillon" ] || fail "the installed files are missing"
grep -q "^Get:.*127.0.0.1:$port bookworm/main amd64 quillon-cli amd64 $version" "$work/install.log" ||
  { cat "$work/install.log"; fail "quillon-cli was not downloaded from the repository"; }
# Only quillon-cli came: its dependencies are this machine's packages.
[ "$(grep -c '^Get:' "$work/install.log")" = 1 ] || { cat "$work/install.log"; fail "apt fetched more than quillon-cli"; }
"$root/usr/bin/QuillonCLI" -h >/dev/null || fail "the installed QuillonCLI -h"
apt-get purge -y -q quillon-cli >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
if grep -h '^dpkg: warning' "$work/install.log" "$work/purge.log" | grep -v "directory '/var/lib' not empty"; then
  fail "dpkg warned"
fi
[ ! -e "$root/usr/bin/QuillonCLI" ] || fail "purge left QuillonCLI"
grep -q "purge quillon-cli" "$root/var/log/dpkg.log" || fail "dpkg did not log into the test's root"
echo "quillon-cli $version installed from the signed repository and purged again"

step "apt repository: a changed package, a changed InRelease, another key: refused"
# tampered NAME: a copy of the repository in work/NAME.
tampered() {
  rm -rf "$work/$1"
  cp -a "$repo" "$work/$1"
  echo "$work/$1"
}
# A changed .deb: one byte, the size kept, so only its hash tells.
bad=$(tampered bad-deb)
change_byte "$bad/pool/main/${cli_deb##*/}"
cmp -s "$cli_deb" "$bad/pool/main/${cli_deb##*/}" && fail "the changed package is unchanged"
publish "$bad"
update || { cat "$work/update.log"; fail "apt-get update (changed package)"; }
if install_cli; then fail "apt-get installed a changed package"; fi
grep -q "Hash Sum mismatch" "$work/install.log" || { cat "$work/install.log"; fail "no hash mismatch for the changed package"; }
[ -z "$(installed_cli | grep ' installed ')" ] || fail "a changed package was installed"
echo "changed package: $(grep -m1 -o 'Hash Sum mismatch' "$work/install.log")"

# A changed InRelease: one letter of its signed text (its Label).
bad=$(tampered bad-inrelease)
sed -i 's/^Label: Quillon$/Label: Quillom/' "$bad/dists/bookworm/InRelease"
grep -q '^Label: Quillom$' "$bad/dists/bookworm/InRelease" || fail "InRelease unchanged"
publish "$bad"
update || true
grep -q "BADSIG\|signatures were invalid" "$work/update.log" ||
  { cat "$work/update.log"; fail "no bad signature for the changed InRelease"; }
if install_cli; then fail "apt-get installed from a repository with a bad signature"; fi
[ -z "$(find "$apt_dir/state/lists" -maxdepth 1 -name '127.0.0.1:*')" ] || fail "apt kept an index of the changed InRelease"
echo "changed InRelease: $(grep -m1 -o 'BADSIG [0-9A-F]*' "$work/update.log")"

# The same repository signed by a key the machine was not given.
new_key "$work/gnupg-other" "Some other archive"
other="$work/other-repo"
GNUPGHOME="$work/gnupg-other" bash "$src/scripts/make_apt_repo.sh" "$other" "$cli_deb" >/dev/null
publish "$other"
update || true
grep -q "NO_PUBKEY" "$work/update.log" || { cat "$work/update.log"; fail "no missing key for the other signer"; }
if install_cli; then fail "apt-get installed from a repository signed by another key"; fi
echo "signed by another key: $(grep -m1 -o 'NO_PUBKEY [0-9A-F]*' "$work/update.log")"
step ""
