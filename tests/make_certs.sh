#!/usr/bin/env bash
# Makes the certificates of the mail client's TLS tests with the openssl
# command, fresh for each run (nothing secret or expiring is committed):
#   ca.pem                  a test CA (what the client is told to trust)
#   server.pem/.key         for "localhost" and 127.0.0.1, by that CA
#   expired.pem/.key        for the same names, by that CA, already expired
#   wrongname.pem/.key      for "other.example" only, by that CA
#   stranger-ca.pem         a CA that signed none of them
# Usage: make_certs.sh FOLDER
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

ca() {  # name
  openssl req -x509 "${ec[@]}" -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=korvane $1" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

leaf() {  # name, days, subjectAltName
  openssl req "${ec[@]}" -keyout "$1.key" -out "$1.csr" -subj "/CN=korvane $1" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
  # -days -1: the certificate ended the day before it began, so it has expired.
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$2" \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

ca ca
ca stranger-ca
leaf server 2 "DNS:localhost,IP:127.0.0.1"
leaf expired -1 "DNS:localhost,IP:127.0.0.1"
leaf wrongname 2 "DNS:other.example"
