#!/usr/bin/env bash
# Runs a command with a private PostgreSQL for the host's tests, e.g.
#   scripts/with_test_postgres.sh ctest --test-dir build/test -R doubles
# The cluster (see start_test_postgres in lib.sh) lives in a temporary folder
# for as long as the command runs; CORVANE_TEST_POSTGRES names it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARGUMENTS...]" >&2
  exit 2
fi

# PostgreSQL with pg_cron, as scripts/packages-test.txt lists them.
install_packages_named postgresql postgresql-15-cron
start_test_postgres
status=0
"$@" || status=$?
exit "$status"
