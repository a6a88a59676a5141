#!/usr/bin/env bash
# The parallel gzip engine against gzip and pigz, run by hand (never in CI):
# a tar of about 1.5 GB of /usr (made with GNU tar into the bench folder and
# removed at the end) compressed with gzip, pigz -p N and gzip_bench at N
# threads, and decompressed with gzip -d, pigz -d and gzip_bench. Reports
# per command the wall time, CPU time (user + system), MB/s of tar data and
# the compressed size (decompressed data goes to /dev/null), with the load average before each run (the machine
# may be shared).
#
#   bench/gzip_bench.sh [BUILD_DIR]
# Environment: BENCH_ROOT (default /tmp/gzip-bench), THREADS (default 4;
# a list such as "4 8" runs each), RUNS (default 1; the best wall time is
# kept).
set -euo pipefail

BUILD=${1:-build}
BENCH=$(readlink -f "$BUILD/bench/gzip_bench")
ROOT=${BENCH_ROOT:-/tmp/gzip-bench}
THREADS=${THREADS:-4}
RUNS=${RUNS:-1}
[[ -x "$BENCH" ]] || { echo "no gzip_bench binary at $BENCH" >&2; exit 1; }
command -v pigz >/dev/null || { echo "pigz is needed" >&2; exit 1; }

mkdir -p "$ROOT"
trap 'rm -rf "$ROOT"' EXIT
TAR="$ROOT/usr.tar"
tar -cf "$TAR" -C / usr/share usr/bin usr/include usr/libexec 2>/dev/null || true
SIZE=$(stat -c %s "$TAR")
cat "$TAR" > /dev/null  # warm the cache
printf 'input: %s, %d bytes (%.0f MB)\n\n' "$TAR" "$SIZE" "$(echo "$SIZE / 1000000" | bc -l)"
printf '%-28s %9s %9s %9s %12s  %s\n' command wall_s cpu_s MB/s size load_avg

# run NAME OUTPUT COMMAND...: the best of RUNS runs, stdout to OUTPUT.
run() {
  local name=$1 out=$2
  shift 2
  local best_wall="" best_cpu="" load
  for ((i = 0; i < RUNS; i++)); do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    local t
    t=$( { /usr/bin/time -f '%e %U %S' "$@" > "$out"; } 2>&1 | tail -1)
    local wall cpu
    wall=$(echo "$t" | cut -d' ' -f1)
    cpu=$(echo "$t" | awk '{print $2 + $3}')
    if [[ -z "$best_wall" ]] || (( $(echo "$wall < $best_wall" | bc -l) )); then
      best_wall=$wall
      best_cpu=$cpu
    fi
  done
  local size=0
  [[ -f "$out" ]] && size=$(stat -c %s "$out")
  printf '%-28s %9.2f %9.2f %9.1f %12d  %s\n' "$name" "$best_wall" "$best_cpu" \
    "$(echo "$SIZE / 1000000 / $best_wall" | bc -l)" "$size" "$load"
}

run "gzip" "$ROOT/gzip.gz" gzip -c "$TAR"
for n in $THREADS; do
  run "pigz -p $n" "$ROOT/pigz.gz" pigz -p "$n" -c "$TAR"
  run "gzip_bench compress $n" "$ROOT/ours.gz" "$BENCH" compress "$TAR" /dev/stdout "$n"
done
gzip -t "$ROOT/ours.gz" && pigz -t "$ROOT/ours.gz" && echo "(our output passes gzip -t and pigz -t)"
echo
run "gzip -d (pigz's file)" /dev/null gzip -dc "$ROOT/pigz.gz"
run "pigz -d (pigz's file)" /dev/null pigz -dc "$ROOT/pigz.gz"
run "gzip_bench decompress" /dev/null "$BENCH" decompress "$ROOT/pigz.gz" /dev/stdout
run "pigz -d (our file)" /dev/null pigz -dc "$ROOT/ours.gz"
run "gzip_bench decompress ours" /dev/null "$BENCH" decompress "$ROOT/ours.gz" /dev/stdout
"$BENCH" decompress "$ROOT/pigz.gz" /dev/stdout | cmp - "$TAR" && "$BENCH" decompress "$ROOT/ours.gz" /dev/stdout | cmp - "$TAR" &&
  echo "(both decompressions give the tar back)"
