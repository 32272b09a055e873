#!/usr/bin/env bash
# Start-up time and memory of Corvane against a bare web view
# (tests/e2e/bench/startup_bench.mjs): prints a table, asserts nothing.
#
#   scripts/bench_startup.sh [--runs N] [--settle-ms MS] [--no-server]
#
# It measures the builds as they are and builds nothing: the release build
# that scripts/start.sh makes (build/release, with the bare web view beside
# the app) and, for the sign-in screen and signed-in figures, the test build
# (build/test), driven through WebKitWebDriver against a company server on a
# private PostgreSQL. Build them first:
#
#   JOBS=1 bash -c 'source scripts/lib.sh; build_ui && configure_and_build build/release \
#     -DCMAKE_BUILD_TYPE=Release -DCORVANE_AUTOMATION=OFF -DCORVANE_BUILD_RUNNER=OFF'
#   JOBS=1 bash -c 'source scripts/lib.sh; build_ui && configure_and_build build/test \
#     -DCMAKE_BUILD_TYPE=Debug -DCORVANE_AUTOMATION=ON -DCORVANE_BUILD_RUNNER=ON'
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ensure_node
for program in build/release/app/corvane build/release/app/corvane-bare-webview; do
  if [[ ! -x "$ROOT/$program" ]]; then
    echo "$program is missing: build the release build first (see the top of $0)." >&2
    exit 1
  fi
done

cd "$ROOT"
exec "$ROOT/scripts/with_test_postgres.sh" bash -c \
  'source scripts/lib.sh; make_test_certificate; node --import tsx tests/e2e/bench/startup_bench.mjs "$@"' bench "$@"
