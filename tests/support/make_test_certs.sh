#!/usr/bin/env bash
# Makes a fresh set of throwaway certificates for the TLS tests in OUT_DIR
# (created when missing; files of an earlier run are replaced). Every key is
# an EC P-256 key, every certificate is valid for 10 days:
#
#   ca.pem, ca.key                  a test CA ("quorumscope test CA")
#   other-ca.pem, other-ca.key      a second CA, unrelated to the first
#   server.pem, server.key          signed by ca: CN=localhost, subjectAltName
#                                   DNS:localhost and IP:127.0.0.1, for
#                                   serverAuth and clientAuth, not a CA
#   client.pem, client.key          signed by ca: CN=quorumscope, clientAuth
#   other-client.pem, other-client.key
#                                   signed by other-ca: CN=quorumscope, clientAuth
#   server.p12                      PKCS12 key store for ZooKeeper's
#                                   ssl.keyStore: server.key, server.pem and
#                                   ca.pem, password "testpass"
#   truststore.p12                  PKCS12 trust store for ZooKeeper's
#                                   ssl.trustStore: ca.pem as a trusted
#                                   certificate entry, password "testpass"
#
# It uses the openssl command line, and Java's keytool for the trust store
# (Java trusts only trusted-certificate entries, which OpenSSL 3.0 cannot
# write). Quiet on success; on failure it names the step and shows its output.
#
#   make_test_certs.sh OUT_DIR
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: make_test_certs.sh OUT_DIR" >&2
  exit 2
fi
out=$1
password=testpass
days=10

for tool in openssl keytool; do
  if ! command -v "$tool" >/dev/null; then
    echo "make_test_certs.sh: $tool is missing: install the packages of scripts/install-deps.sh" >&2
    exit 1
  fi
done

if ! mkdir -p "$out" 2>/dev/null || [ ! -w "$out" ]; then
  echo "make_test_certs.sh: cannot write into $out" >&2
  exit 1
fi
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.make.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs one step with its output kept aside; shows it, and stops, on failure.
step() {
  local what=$1
  shift
  if ! "$@" >"$work/output" 2>&1; then
    echo "make_test_certs.sh: $what failed: $*" >&2
    cat "$work/output" >&2
    exit 1
  fi
}

# newkey NAME: an EC P-256 key in OUT_DIR/NAME.key, readable by its owner only.
newkey() {
  step "the key $1.key" openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$out/$1.key"
  chmod 600 "$out/$1.key"
}

# ca NAME SUBJECT: a self-signed CA.
ca() {
  newkey "$1"
  step "the CA $1.pem" openssl req -x509 -new -key "$out/$1.key" -sha256 -days "$days" -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" -out "$out/$1.pem"
}

# leaf NAME CA SUBJECT EXTENSIONS...: a certificate signed by CA, not a CA.
leaf() {
  local name=$1 signer=$2 subject=$3
  shift 3
  newkey "$name"
  {
    echo "basicConstraints=critical,CA:FALSE"
    echo "keyUsage=critical,digitalSignature,keyAgreement"
    echo "subjectKeyIdentifier=hash"
    echo "authorityKeyIdentifier=keyid"
    printf '%s\n' "$@"
  } >"$work/$name.ext"
  step "the request for $name.pem" openssl req -new -key "$out/$name.key" -subj "$subject" -out "$work/$name.csr"
  step "the certificate $name.pem" openssl x509 -req -in "$work/$name.csr" -CA "$out/$signer.pem" \
    -CAkey "$out/$signer.key" -CAcreateserial -CAserial "$work/$signer.srl" -sha256 -days "$days" \
    -extfile "$work/$name.ext" -out "$out/$name.pem"
}

ca ca "/O=quorumscope/CN=quorumscope test CA"
ca other-ca "/O=quorumscope/CN=quorumscope other test CA"
leaf server ca "/O=quorumscope/CN=localhost" \
  "subjectAltName=DNS:localhost,IP:127.0.0.1" "extendedKeyUsage=serverAuth,clientAuth"
leaf client ca "/O=quorumscope/CN=quorumscope" "extendedKeyUsage=clientAuth"
leaf other-client other-ca "/O=quorumscope/CN=quorumscope" "extendedKeyUsage=clientAuth"

step "the key store server.p12" openssl pkcs12 -export -name server -inkey "$out/server.key" \
  -in "$out/server.pem" -certfile "$out/ca.pem" -passout "pass:$password" -out "$work/server.p12"
mv -f "$work/server.p12" "$out/server.p12"

# keytool adds to a store that exists, so it writes a new one aside first.
step "the trust store truststore.p12" keytool -J-XX:TieredStopAtLevel=1 -J-XX:-UsePerfData -importcert -noprompt -alias ca -file "$out/ca.pem" \
  -storetype PKCS12 -keystore "$work/truststore.p12" -storepass "$password"
mv -f "$work/truststore.p12" "$out/truststore.p12"
