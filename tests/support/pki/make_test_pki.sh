#!/usr/bin/env bash
# Makes a throw-away PKI for TLS tests on loopback, into the given folder:
#   ca.pem / ca.key              a test CA
#   server.pem / server.key      a server certificate signed by that CA, for
#                                localhost and 127.0.0.1 (CN, DNS and IP names,
#                                since mbedTLS 2.x matches names by CN/DNS only)
#   server-chain.pem             server.pem followed by ca.pem
#   other-ca.pem / other-ca.key  a second CA that signed nothing here
# Nothing it makes is ever committed. Usage: make_test_pki.sh <folder>
set -euo pipefail

out=${1:?usage: make_test_pki.sh <folder>}
mkdir -p "$out"
cd "$out"

days=2
curve=prime256v1

make_ca() {  # name, subject
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:$curve -nodes \
        -keyout "$1.key" -out "$1.pem" -days $days -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_ca ca "/O=Quelora tests/CN=Quelora test CA"
make_ca other-ca "/O=Quelora tests/CN=Quelora unrelated test CA"

openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:$curve -nodes \
    -keyout server.key -out server.csr -subj "/O=Quelora tests/CN=localhost" 2>/dev/null
cat > server.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1,IP:::1
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out server.pem -days $days -extfile server.ext 2>/dev/null
cat server.pem ca.pem > server-chain.pem
rm -f server.csr server.ext ca.srl
chmod 600 ./*.key
