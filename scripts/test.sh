#!/usr/bin/env bash
# Installs what is missing, builds Corvane and runs every test: the host's
# tests (also under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# multi-threaded modules' tests under ThreadSanitizer), the
# interface's tests, the platform stand-in's and the company server's tests,
# and the end-to-end journeys.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages packages-build.txt packages-test.txt
ensure_node
install_ui_dependencies
install_server_dependencies
build_ui

configure_and_build build/test -DCMAKE_BUILD_TYPE=Debug -DCORVANE_AUTOMATION=ON -DCORVANE_BUILD_RUNNER=ON
build_guides "$ROOT/build/test/app/resources/guides"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_APP=OFF -DCORVANE_BUILD_RUNNER=ON
# ThreadSanitizer builds only the tests of the modules that run work on several threads.
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON -DCORVANE_BUILD_APP=OFF
start_test_postgres
make_test_certificate

failed=()
run() {
  local name="$1"; shift
  log "$name"
  if ! "$@"; then failed+=("$name"); fi
}

run "Host tests" ctest --test-dir "$ROOT/build/test" --output-on-failure -j "$JOBS"
run "Host tests under ASan and UBSan" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$JOBS"
run "Host tests under TSan" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$ROOT/build/tsan" -L tsan --output-on-failure -j "$JOBS"
run "Interface tests" env CORVANE_INVOKE="$ROOT/build/test/runner/corvane-invoke" bash -c "cd '$ROOT/ui' && npx vitest run"
run "Platform stand-in" bash -c "cd '$ROOT' && node --import tsx --test --test-concurrency=1 tests/platform/tests/*.test.ts"
run "Company server" "$ROOT/server/tests/run.sh"
run "End-to-end journeys" node --import tsx "$ROOT/tests/e2e/run.mjs" --app "$ROOT/build/test/app/corvane"

if ((${#failed[@]})); then
  printf '\nFailed: %s\n' "${failed[*]}" >&2
  exit 1
fi
printf '\nAll test suites passed.\n'
