#!/usr/bin/env bash
# Runs the company server's tests on the platform stand-in:
#
#   scripts/with_test_postgres.sh server/tests/run.sh [TEST FILES...]
#
# Without arguments: the function tests (server/tests/functions/), the schema
# tests (server/tests/schema/) and the bundle's own tests (server/tests/*.test.mjs).
# A certificate authority made for this run signs the stand-in's certificate;
# the test process trusts it through NODE_EXTRA_CA_CERTS, nothing else does.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
cd "$ROOT"

if [[ -z "${CORVANE_TEST_POSTGRES:-}" ]]; then
  echo "CORVANE_TEST_POSTGRES is not set: run this through scripts/with_test_postgres.sh." >&2
  exit 2
fi
make_test_certificate

if (($# == 0)); then
  shopt -s nullglob
  set -- server/tests/functions/*.test.ts server/tests/schema/*.test.mjs server/tests/*.test.mjs
  set -- "$@" server/tests/providers/*.test.ts # the provider adapters against the provider doubles
fi
status=0
node --import tsx --test --test-concurrency=1 "$@" || status=$?
exit "$status"
