#!/usr/bin/env bash
# Runs the host's libFuzzer targets (host/fuzz) with ASan and UBSan.
#
#   scripts/fuzz.sh [--minutes N] [--no-build] [target...]
#
# Builds the fuzz configuration in build/fuzz with clang, runs each target
# (all of them when none is named) for N minutes (default 10) on a working
# copy of its corpus, then merges what it found back into
# host/fuzz/corpus/<target>/ (only inputs that add coverage). Prints one
# summary line per target and exits non-zero when any target crashed, hung or
# ran out of memory; the input that did it is left in build/fuzz/findings/.
# Every such input belongs, once fixed, in host/fuzz/regressions/<target>/,
# where the normal test builds replay it. --no-build runs what build/fuzz
# already has. Not part of CI.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

CLANG_VERSION="${CLANG_VERSION:-16}"
minutes=10
build_first=1
targets=()
while (($#)); do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --minutes=*) minutes="${1#*=}"; shift ;;
    --no-build) build_first=0; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[[ "$minutes" =~ ^[0-9]+$ && "$minutes" -gt 0 ]] || { echo "--minutes takes a whole number above 0" >&2; exit 2; }

all_targets=(connection_code backend_url code_file sealed_file session_file oauth_callback bundle_manifest
             http_answer png_logo save_names)
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "no fuzz target $t (targets: ${all_targets[*]})" >&2; exit 2; }
done

# The longest input worth trying for each target: a little above what the
# parser itself accepts, so its own limits are fuzzed too.
max_len() {
  case "$1" in
    connection_code) echo 3072 ;;
    backend_url) echo 4096 ;;
    code_file) echo 4200 ;;
    sealed_file) echo 2048 ;;
    session_file) echo 8192 ;;
    oauth_callback) echo 9216 ;;
    bundle_manifest) echo 8192 ;;
    http_answer) echo 8192 ;;
    png_logo) echo 32768 ;;
    save_names) echo 1024 ;;
  esac
}

build="$ROOT/build/fuzz"
if ((build_first)); then
  install_packages_named "clang-$CLANG_VERSION" "libclang-rt-$CLANG_VERSION-dev"
  log "Building the fuzz targets in build/fuzz"
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
  CC="clang-$CLANG_VERSION" CXX="clang++-$CLANG_VERSION" \
    cmake -S "$ROOT/host" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
    -DCORVANE_BUILD_APP=OFF >/dev/null
  cmake --build "$build" -j "$JOBS" --target "${targets[@]/%/_fuzz}"
fi
for t in "${targets[@]}"; do
  [[ -x "$build/fuzz/${t}_fuzz" ]] || { echo "build/fuzz has no ${t}_fuzz: run without --no-build" >&2; exit 1; }
done

# Targets that go through files (code_file, session_file) make them in a
# temporary folder: in memory where the machine has /dev/shm.
[[ -d /dev/shm && -w /dev/shm ]] && export TMPDIR=/dev/shm
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
summary=()
for t in "${targets[@]}"; do
  corpus="$ROOT/host/fuzz/corpus/$t"
  work="$build/work/$t"
  findings="$build/findings/$t"
  logfile="$build/logs/$t.log"
  rm -rf "$work"
  mkdir -p "$work" "$findings" "$(dirname "$logfile")" "$corpus"
  cp -a "$corpus/." "$work/"
  log "Fuzzing $t for $minutes minute(s) (log: ${logfile#"$ROOT/"})"
  set +e
  "$build/fuzz/${t}_fuzz" "$work" -max_total_time=$((minutes * 60)) -rss_limit_mb=2048 -timeout=10 \
    -max_len="$(max_len "$t")" -print_final_stats=1 -artifact_prefix="$findings/" >"$logfile" 2>&1
  status=$?
  set -e
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logfile" | grep -o '[0-9]*$' || true)"
  cov="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$logfile" | tail -n 1 || true)"
  found="$(find "$findings" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | sort)"
  if ((status != 0)) || [[ -n "$found" ]]; then
    failed=1
    summary+=("$t: FAILED after ${runs:-?} runs (${cov:-no coverage figures}); exit $status; found: ${found:-see the log} (log: ${logfile#"$ROOT/"})")
    continue
  fi
  # Keep only what adds coverage: merge the working copy into a fresh folder
  # seeded from the committed corpus, then replace the corpus with it.
  merged="$build/merged/$t"
  rm -rf "$merged"
  mkdir -p "$merged"
  "$build/fuzz/${t}_fuzz" -set_cover_merge=1 -max_len="$(max_len "$t")" -rss_limit_mb=2048 -timeout=10 "$merged" "$corpus" "$work" \
    >>"$logfile" 2>&1
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp -a "$merged/." "$corpus/"
  files="$(find "$corpus" -type f | wc -l)"
  bytes="$(du -sb "$corpus" | cut -f1)"
  summary+=("$t: ok, ${runs:-?} runs, ${cov:-no coverage figures}, corpus $files files / $bytes bytes")
done

log "Summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
