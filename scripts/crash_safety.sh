#!/usr/bin/env bash
# Kills the crash-safety writer with SIGKILL many times per kind of file and
# prints the tally per kind (old / new / torn): the test build's ctest runs
# only a few dozen kills per kind.
#
#   scripts/crash_safety.sh [BUILD_DIR] [KILLS]     (defaults: build/test, 1000)
#   SEED=123 scripts/crash_safety.sh                 replays one schedule of kills
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build="$ROOT/${1:-build/test}"
kills="${2:-1000}"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
cmake --build "$build" -j "$JOBS" --target crash_writer crash_driver >/dev/null

seed_args=()
[[ -n "${SEED:-}" ]] && seed_args=(--seed "$SEED")
status=0
summary=()
for kind in session device_key saved_file cache_copy; do
  log "$kills kills while replacing: $kind"
  start=$(date +%s)
  if ! out=$("$build/crash_safety/crash_driver" --writer "$build/crash_safety/crash_writer" --kind "$kind" \
      --kills "$kills" "${seed_args[@]}"); then
    status=1
  fi
  printf '%s\n' "$out"
  summary+=("$(grep -E "^$kind: kills" <<<"$out") in $(( $(date +%s) - start )) s")
done
log "Tally"
printf '%s\n' "${summary[@]}"
exit "$status"
