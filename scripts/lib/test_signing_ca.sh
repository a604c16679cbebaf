#!/usr/bin/env bash
# Sourced by the tests that sign: a throwaway code-signing CA, made with
# openssl, for one test run only.
#
# make_code_signing_ca DIR PASSWORD: in DIR (made, mode 0700)
#   ca.pem         the CA's certificate (what a verifier trusts)
#   signer.p12     the signing key and certificate with the CA's, as one
#                  PKCS#12 file protected by PASSWORD
#   signer-chain.pem, signer-key.pem
#                  the same as PEM: the certificate and the CA's, and the
#                  key encrypted with PASSWORD
#   password.txt   PASSWORD (mode 0600)
# Both certificates are valid from 2000 to 2099, so a signing time taken
# from an old commit (SOURCE_DATE_EPOCH) lies inside their validity.
make_code_signing_ca() {
  local dir="$1" password="$2"
  rm -rf "$dir"
  mkdir -m 0700 -p "$dir"
  (
    cd "$dir"
    umask 077
    printf '%s\n' "$password" >password.txt
    mkdir issued
    : >index.txt
    cat >ca.cnf <<'CNF'
[ca]
default_ca = throwaway
[throwaway]
database = index.txt
new_certs_dir = issued
serial = serial.txt
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
[req]
distinguished_name = name
prompt = no
[name]
CN = unused
[ca_cert]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer_cert]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
    echo 01 >serial.txt
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca-key.pem 2>/dev/null
    openssl req -new -config ca.cnf -key ca-key.pem -subj "/CN=Quillon test code-signing CA" -out ca.csr
    openssl ca -batch -config ca.cnf -selfsign -keyfile ca-key.pem -in ca.csr -extensions ca_cert -notext \
      -startdate 20000101000000Z -enddate 20991231000000Z -out ca.pem 2>/dev/null
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out signer-plain.pem 2>/dev/null
    openssl req -new -config ca.cnf -key signer-plain.pem -subj "/CN=Quillon test signer" -out signer.csr
    openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca-key.pem -in signer.csr -extensions signer_cert -notext \
      -startdate 20000101000000Z -enddate 20991231000000Z -out signer.pem 2>/dev/null
    cat signer.pem ca.pem >signer-chain.pem
    openssl pkey -in signer-plain.pem -aes256 -passout file:password.txt -out signer-key.pem
    openssl pkcs12 -export -inkey signer-plain.pem -in signer.pem -certfile ca.pem \
      -passout file:password.txt -out signer.p12
    rm -rf signer-plain.pem ca-key.pem ./*.csr ca.cnf index.txt* serial.txt* issued
  )
}
