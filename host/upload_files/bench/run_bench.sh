#!/bin/sh
# Hashing and reading a 1 GiB file through the document commands, against
# `openssl dgst -sha256` and `cat FILE > /dev/null` on the same file, and the
# peak resident size of the benchmark. Builds bench_documents in an optimised
# build folder first.
#
#   host/upload_files/bench/run_bench.sh [BUILD_DIR]   (default: build-bench)
# TMPDIR chooses where the 1 GiB file is made; it is deleted afterwards.
set -eu

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-"$root/build-bench"}
cmake -S "$root/host" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_APP=OFF \
  ${CORVANE_SKIP_MODULES:+-DCORVANE_SKIP_MODULES="$CORVANE_SKIP_MODULES"} >/dev/null
cmake --build "$build" -j2 --target bench_documents >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
file="$work/large.pdf"
head -c 1073741824 /dev/urandom >"$file"
cat "$file" >/dev/null  # every run below starts from the page cache

now() { date +%s.%N; }
mib_s() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.1f", 1024 / (e - s) }'; }

start=$(now); openssl dgst -sha256 "$file" >"$work/openssl.txt"; end=$(now)
openssl_mib_s=$(mib_s "$start" "$end")
start=$(now); cat "$file" >/dev/null; end=$(now)
cat_mib_s=$(mib_s "$start" "$end")

# Once with the allocator as it comes, once keeping buffers of up to 64 MiB
# in the heap (the same as mallopt(M_MMAP_THRESHOLD, 64 MiB) and
# mallopt(M_TRIM_THRESHOLD, 256 MiB) at start): on systems where page faults
# are expensive, mapping fresh pages for every 8 MiB answer dominates reads.
"$build/upload_files/bench_documents" "$file" >"$work/bench.txt"
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=67108864:glibc.malloc.trim_threshold=268435456 \
  "$build/upload_files/bench_documents" "$file" >"$work/bench-heap.txt"
value() { sed -n "s/^$1=//p" "$work/bench.txt"; }
heap() { sed -n "s/^$1=//p" "$work/bench-heap.txt"; }

openssl_sha=$(sed 's/.*= *//' "$work/openssl.txt")
[ "$openssl_sha" = "$(value upload_hash_sha256)" ] && same=yes || same=NO

echo "file: 1024 MiB of random bytes"
echo "fingerprints agree with openssl: $same"
echo "  allocator as it comes:"
echo "upload_hash:                 $(value upload_hash_mib_s) MiB/s  ($(value upload_hash_progress_events) progress events)"
echo "openssl dgst -sha256:        $openssl_mib_s MiB/s"
echo "upload_hash / openssl:       $(awk -v a="$(value upload_hash_mib_s)" -v b="$openssl_mib_s" 'BEGIN { printf "%.2f", a / b }') (goal 0.9 or better)"
echo "upload_read, 8 MiB pieces:   $(value upload_read_mib_s) MiB/s"
echo "cat FILE > /dev/null:        $cat_mib_s MiB/s"
echo "upload_read / cat:           $(awk -v a="$(value upload_read_mib_s)" -v b="$cat_mib_s" 'BEGIN { printf "%.2f", a / b }') (goal 0.5 or better)"
echo "preview_cache_append:        $(value preview_cache_append_mib_s) MiB/s, finish $(value preview_cache_finish_s) s"
echo "peak resident size (MiB):    start $(value peak_rss_start_mib), after hash $(value peak_rss_after_hash_mib), after reads $(value peak_rss_after_read_mib), after appends $(value peak_rss_after_append_mib)"
echo "  with buffers kept in the heap:"
echo "upload_hash:                 $(heap upload_hash_mib_s) MiB/s, / openssl $(awk -v a="$(heap upload_hash_mib_s)" -v b="$openssl_mib_s" 'BEGIN { printf "%.2f", a / b }')"
echo "upload_read, 8 MiB pieces:   $(heap upload_read_mib_s) MiB/s, / cat $(awk -v a="$(heap upload_read_mib_s)" -v b="$cat_mib_s" 'BEGIN { printf "%.2f", a / b }')"
echo "preview_cache_append:        $(heap preview_cache_append_mib_s) MiB/s, finish $(heap preview_cache_finish_s) s"
echo "peak resident size (MiB):    start $(heap peak_rss_start_mib), after hash $(heap peak_rss_after_hash_mib), after reads $(heap peak_rss_after_read_mib), after appends $(heap peak_rss_after_append_mib)"
