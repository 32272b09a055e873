#!/usr/bin/env bash
# Runs the company server's tests on the platform stand-in:
#
#   scripts/with_test_postgres.sh server/tests/run.sh [TEST FILES OR FOLDERS...]
#
# Without arguments: the function tests (server/tests/functions/), the schema
# tests (server/tests/schema/) and the bundle's own tests (server/tests/*.test.mjs).
# A certificate authority made for this run signs the stand-in's certificate;
# the test process trusts it through NODE_EXTRA_CA_CERTS, nothing else does.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"

if [[ -z "${CORVANE_TEST_POSTGRES:-}" ]]; then
  echo "CORVANE_TEST_POSTGRES is not set: run this through scripts/with_test_postgres.sh." >&2
  exit 2
fi

tls="$(mktemp -d "${TMPDIR:-/tmp}/corvane-test-tls.XXXXXX")"
trap 'rm -rf "$tls"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Corvane test authority" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' > "$tls/ext.cnf"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext.cnf" -out "$tls/server.pem" 2>/dev/null

export NODE_EXTRA_CA_CERTS="$tls/ca.pem"
export CORVANE_TEST_TLS_CERT="$tls/server.pem"
export CORVANE_TEST_TLS_KEY="$tls/server.key"

if (($# == 0)); then
  shopt -s nullglob
  set -- server/tests/functions/*.test.ts server/tests/schema/*.test.mjs server/tests/*.test.mjs
fi
node --import tsx --test --test-concurrency=1 "$@"
