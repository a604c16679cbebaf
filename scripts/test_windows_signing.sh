#!/usr/bin/env bash
# Authenticode signing of the Windows packages, with a throwaway code-signing
# CA (scripts/lib/test_signing_ca.sh):
#
#   1. SIGNED_BUILD's installer and SDK ZIP, signed with the CA's PKCS#12
#      file and the password in QUILLON_SIGN_PASSWORD: the MSI, and every
#      EXE and DLL in it and in the ZIP, verify against the CA
#      (osslsigncode verify -CAfile); WebView2Loader.dll is Microsoft's file
#      as the WebView2 SDK has it, its signature kept;
#   2. the installer again, signed with the same key as PEM files (certificate
#      chain, encrypted key, password file) named by the build's settings
#      (cmake -D, emptied again afterwards), with SOURCE_DATE_EPOCH the last
#      commit's time (the first run has none, so takes that time itself):
#      every file in it is byte-identical to the first run's (signing is
#      deterministic); SIGNED_BUILD's MSI stays signed so;
#   3. a copy of the MSI and of a program with one byte of their signed
#      content changed fail verification;
#   4. the password is in no output of the signing builds nor in the
#      build's files; wrong settings stop the build with a clear message;
#   5. UNSIGNED_MSI, built without a certificate: neither it nor a file in it
#      carries a signature.
#
#   scripts/test_windows_signing.sh SIGNED_BUILD UNSIGNED_MSI
#
# SIGNED_BUILD is a configured Windows build with its programs built (it is
# not built here beyond its packaging targets); its test files land in
# SIGNED_BUILD/signing-test.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SIGNED_BUILD UNSIGNED_MSI" >&2; exit 2; }
cd "$(dirname "$0")/.."
BUILD="$(realpath "$1")"
UNSIGNED_MSI="$(realpath "$2")"
WORK="$BUILD/signing-test"

# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh
# shellcheck source=lib/test_signing_ca.sh
source scripts/lib/test_signing_ca.sh

unset QUILLON_SIGN_CERTIFICATE QUILLON_SIGN_KEY QUILLON_SIGN_PASSWORD_FILE QUILLON_SIGN_PASSWORD
rm -rf "$WORK"
mkdir -p "$WORK"
CA="$WORK/ca"
# A password no other text of the build holds, so a leak is found by it.
PASSWORD="quillon-test-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
make_code_signing_ca "$CA" "$PASSWORD"
VERSION="$(cat "$BUILD/quillon-version.txt")"
MSI="$BUILD/packages/Quillon-$VERSION-win64.msi"
SDK_ZIP="$BUILD/packages/Quillon-SDK-$VERSION-win64.zip"
LOADER="$(sed -n 's/^QUILLON_WEBVIEW2_LOADER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
COMMIT_TIME="$(git log -1 --format=%ct)"

# unpack MSI_OR_ZIP DIR: its files in the empty folder DIR.
unpack() {
  rm -rf "$2"
  mkdir -p "$2"
  case "$1" in
    *.msi) (cd "$2" && msiextract "$1" >/dev/null) ;;
    *) (cd "$2" && cmake -E tar xf "$1") ;;
  esac
}

# pe_files DIR: every EXE and DLL below DIR.
pe_files() {
  find "$1" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort
}

# verify FILE: osslsigncode's verdict against the throwaway CA, its output in
# FILE's name under WORK/verify.
verify() {
  mkdir -p "$WORK/verify"
  osslsigncode verify -CAfile "$CA/ca.pem" -in "$1" >"$WORK/verify/${1##*/}.txt" 2>&1
}

# signed_build NAME [ENV_ARGUMENTS...]: builds the packaging targets of BUILD
# with the environment changed so (env's -u NAME, NAME=VALUE); its output in
# WORK/NAME.log.
signed_build() {
  local name="$1"
  shift
  env "$@" cmake --build "$BUILD" --target quillon_msi quillon_sdk_zip >"$WORK/$name.log" 2>&1 ||
    { cat "$WORK/$name.log" >&2; fail "the $name build"; }
}

step "signing: installer and SDK ZIP with a PKCS#12 file, the password from the environment"
# Without SOURCE_DATE_EPOCH: signed at the last commit's time.
signed_build pkcs12 -u SOURCE_DATE_EPOCH QUILLON_SIGN_CERTIFICATE="$CA/signer.p12" QUILLON_SIGN_PASSWORD="$PASSWORD"
verify "$MSI" || fail "the signed MSI does not verify: $(tail -n 5 "$WORK/verify/${MSI##*/}.txt")"
# The signature covers the MSI's metadata too.
grep -q "^Calculated MsiDigitalSignatureEx" "$WORK/verify/${MSI##*/}.txt" ||
  fail "the MSI's signature does not cover its metadata (no MsiDigitalSignatureEx)"
unpack "$MSI" "$WORK/pkcs12"
unpack "$SDK_ZIP" "$WORK/sdk"
checked=0
while read -r file; do
  if [ "${file##*/}" = WebView2Loader.dll ]; then
    # Signed by Microsoft, not by us: shipped as it came, signature and all.
    cmp -s "$file" "$LOADER" || fail "${file#"$WORK"/} is not the WebView2 SDK's file"
    osslsigncode extract-signature -in "$file" -out "$WORK/loader.sig" >/dev/null 2>&1 ||
      fail "${file#"$WORK"/} carries no signature"
    continue
  fi
  verify "$file" || fail "${file#"$WORK"/} does not verify: $(tail -n 5 "$WORK/verify/${file##*/}.txt")"
  checked=$((checked + 1))
done < <(pe_files "$WORK/pkcs12" && pe_files "$WORK/sdk")
[ "$checked" -ge 4 ] || fail "only $checked signed EXE and DLL files found"
echo "the MSI and $checked EXE and DLL files (installer and SDK ZIP) verify against the test CA"

# pem_settings [CA]: the build's settings for the PEM files in CA (none
# without it).
pem_settings() {
  settings_set="${1:+yes}"
  cmake -DQUILLON_SIGN_CERTIFICATE="${1:+$1/signer-chain.pem}" -DQUILLON_SIGN_KEY="${1:+$1/signer-key.pem}" \
    -DQUILLON_SIGN_PASSWORD_FILE="${1:+$1/password.txt}" "$BUILD" >"$WORK/configure.log" 2>&1 ||
    { cat "$WORK/configure.log" >&2; fail "configure of $BUILD"; }
}
# A failed run leaves no signing settings in the build either.
settings_set=""
trap '[ -z "$settings_set" ] || pem_settings' EXIT

step "signing: the installer again, build settings naming PEM files, the password in a file: the same bytes"
pem_settings "$CA"
signed_build pem SOURCE_DATE_EPOCH="$COMMIT_TIME"
verify "$MSI" || fail "the MSI signed with PEM files does not verify"
unpack "$MSI" "$WORK/pem"
diff -r "$WORK/pkcs12" "$WORK/pem" >/dev/null || fail "two signing runs of one build gave different files"
pem_settings
echo "every file in the installer is the same in both signing runs"

step "signing: one changed byte of signed content fails verification"
# In the MSI, a letter of a file name in its string table; in a program, a
# letter of its DOS stub's message (both are hashed by the signature).
# tamper FILE TEXT COPY: COPY is FILE with the first letter of TEXT's first
# occurrence changed.
tamper() {
  local offset
  offset="$(grep -obUaF -m1 "$2" "$1" | head -n 1 | cut -d: -f1)"
  [ -n "$offset" ] || fail "no '$2' in $1"
  cp "$1" "$3"
  printf 'X' | dd of="$3" bs=1 seek="$offset" conv=notrunc status=none
  cmp -s "$1" "$3" && fail "the copy of $1 is unchanged"
  return 0
}
tamper "$MSI" QuillonCLI.exe "$WORK/tampered.msi"
tamper "$WORK/pem/Nimbrel/Quillon/QuillonCLI.exe" "This program cannot be run" "$WORK/tampered.exe"
for copy in "$WORK/tampered.msi" "$WORK/tampered.exe"; do
  if verify "$copy"; then fail "the changed ${copy##*/} verifies"; fi
  grep -q MISMATCH "$WORK/verify/${copy##*/}.txt" ||
    fail "${copy##*/} failed for another reason than its digest: $(tail -n 5 "$WORK/verify/${copy##*/}.txt")"
done
echo "a changed MSI and a changed program fail with a digest mismatch"

step "signing: the password in no output and no file of the build; wrong settings refused"
if grep -rlaF -e "$PASSWORD" "$WORK"/*.log "$BUILD/CMakeCache.txt" "$BUILD/build.ninja" "$BUILD/packaging"; then
  fail "the password is in the files above"
fi
# settings | what the build's output says
while IFS='|' read -r settings expected; do
  read -ra vars <<<"${settings//@CA@/$CA}"
  out="$WORK/refused.log"
  if env "${vars[@]}" QUILLON_SIGN_PASSWORD="$PASSWORD" cmake --build "$BUILD" --target quillon_msi >"$out" 2>&1; then
    fail "the build signed with $settings"
  fi
  # (CMake wraps its messages' lines.)
  tr '\n' ' ' <"$out" | tr -s ' ' | grep -qF "$expected" ||
    { cat "$out" >&2; fail "with $settings, no '$expected'"; }
  ! grep -qaF "$PASSWORD" "$out" || fail "the password is in the output of the refused build"
done <<'CASES'
QUILLON_SIGN_CERTIFICATE=@CA@/signer.p12 QUILLON_SIGN_PASSWORD_FILE=@CA@/ca.pem|osslsigncode could not sign
QUILLON_SIGN_CERTIFICATE=@CA@/signer-chain.pem|is a PEM file: name its private key in QUILLON_SIGN_KEY
QUILLON_SIGN_CERTIFICATE=@CA@/missing.p12|QUILLON_SIGN_CERTIFICATE: no file
QUILLON_SIGN_KEY=@CA@/signer-key.pem|QUILLON_SIGN_KEY is set, but no QUILLON_SIGN_CERTIFICATE
CASES
echo "no password in the output or the build's files; wrong settings stop the build"
# The installer the build leaves is the signed one, here signed at the time
# SOURCE_DATE_EPOCH names (2000-01-01); its settings are emptied again.
pem_settings "$CA"
signed_build pem SOURCE_DATE_EPOCH=946684800
pem_settings
verify "$MSI" || fail "the MSI the build leaves is not signed"
grep -q "Signing time: Jan  1 00:00:00 2000 GMT" "$WORK/verify/${MSI##*/}.txt" ||
  fail "not signed at SOURCE_DATE_EPOCH: $(grep 'Signing time' "$WORK/verify/${MSI##*/}.txt")"

step "signing: a build without a certificate signs nothing"
unpack "$UNSIGNED_MSI" "$WORK/unsigned"
while read -r file; do
  [ "${file##*/}" != WebView2Loader.dll ] || continue
  if verify "$file" || ! grep -Eq "No signature found|has no signature" "$WORK/verify/${file##*/}.txt"; then
    fail "${file#"$WORK"/} of the unsigned build: $(tail -n 3 "$WORK/verify/${file##*/}.txt")"
  fi
done < <(echo "$UNSIGNED_MSI" && pe_files "$WORK/unsigned")
echo "the unsigned installer and its programs carry no signature"
step ""
