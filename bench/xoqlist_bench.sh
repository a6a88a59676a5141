#!/usr/bin/env bash
# Lister benchmarks, run by hand (never in CI): xoqlist against GNU ls on
# one million entries, as 1000 directories of 1000 files and as one flat
# directory, warm cache. Reports wall time (hyperfine median), CPU time and
# peak memory (GNU time) of each command, and the ratios; for the flat
# directory also the peak memory of the sorted listings beside ls's (and of
# the JSON lines, which ls has no counterpart of), and the load average.
#
#   bench/xoqlist_bench.sh [BUILD_DIR]
# Environment: BENCH_ROOT (default /tmp/xoqlist-bench; the trees are kept
# there between runs), RUNS (default 5), MEM_RUNS (runs for peak memory and
# CPU time, default 3), THREADS (taskset cpu list, e.g. 0-7 for 8 cores;
# default: no pinning).
set -euo pipefail
# shellcheck source=bench/lib/trees.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/trees.sh"

BUILD=${1:-build}
XOQLIST=$(readlink -f "$BUILD/cmd/xoqlist/xoqlist")
ROOT=${BENCH_ROOT:-/tmp/xoqlist-bench}
RUNS=${RUNS:-5}
MEM_RUNS=${MEM_RUNS:-3}
PIN=()
if [[ -n "${THREADS:-}" ]]; then PIN=(taskset -c "$THREADS"); fi
export LC_ALL=C

[[ -x "$XOQLIST" ]] || { echo "no xoqlist binary at $XOQLIST" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "GNU time is needed (the time package)" >&2; exit 1; }

# Files are empty: the listing reads names and attributes, never data.
make_trees() {
  mkdir -p "$ROOT"
  make_deep_tree "$ROOT/deep" sub
  make_flat_tree "$ROOT/flat"
}

# Peak RSS (KiB, the largest of MEM_RUNS runs) and CPU seconds (user+sys,
# their median) of a command.
measure() {
  local rc=0 rss user sys i
  local -a rows=()
  for ((i = 0; i < MEM_RUNS; i++)); do
    rc=0
    /usr/bin/time -f '%M %U %S' -o "$ROOT/.time" "${PIN[@]}" "$@" >/dev/null 2>"$ROOT/.stderr" || rc=$?
    [[ $rc == 0 ]] || { echo "exit $rc: $* ($(head -c 300 "$ROOT/.stderr"))" >&2; }
    # GNU time puts a "Command exited with non-zero status" line first.
    read -r rss user sys < <(tail -n 1 "$ROOT/.time")
    rows+=("$rss $(echo "$user + $sys" | bc)")
  done
  printf '%s\n' "${rows[@]}" | python3 -c '
import statistics, sys
rows = [l.split() for l in sys.stdin if l.strip()]
print(max(int(r[0]) for r in rows), statistics.median(float(r[1]) for r in rows))'
}

median() {  # hyperfine median (s) of command index $2 in json $1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}

compare() {  # label, xoqlist args, ls args, tree
  local label=$1 xargs=$2 largs=$3 tree=$4
  local json="$ROOT/.hf.json"
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$json" \
    "${PIN[*]} $XOQLIST $xargs $tree" "${PIN[*]} ls $largs $tree" >/dev/null 2>&1 \
    || hyperfine --warmup 1 --runs "$RUNS" --export-json "$json" \
      "${PIN[*]} $XOQLIST $xargs $tree >/dev/null" "${PIN[*]} ls $largs $tree >/dev/null" >/dev/null
  local tx tl
  tx=$(median "$json" 0)
  tl=$(median "$json" 1)
  read -r mx cx <<<"$(measure "$XOQLIST" $xargs "$tree")"
  read -r ml cl <<<"$(measure ls $largs "$tree")"
  printf '%-34s xoqlist %7.3fs cpu %6.2fs rss %7d KiB | ls %7.3fs cpu %6.2fs rss %7d KiB | speed-up %5.2fx, cpu %4.2fx, memory %4.2fx of ls\n' \
    "$label" "$tx" "$cx" "$mx" "$tl" "$cl" "$ml" "$(echo "$tl / $tx" | bc -l)" "$(echo "$cx / $cl" | bc -l)" \
    "$(echo "$mx / $ml" | bc -l)"
}

alone() {  # label, xoqlist args, tree: a listing ls has no counterpart of
  local label=$1 xargs=$2 tree=$3
  local json="$ROOT/.hf.json"
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$json" "${PIN[*]} $XOQLIST $xargs $tree" >/dev/null 2>&1 \
    || hyperfine --warmup 1 --runs "$RUNS" --export-json "$json" "${PIN[*]} $XOQLIST $xargs $tree >/dev/null" >/dev/null
  local tx mx cx
  tx=$(median "$json" 0)
  read -r mx cx <<<"$(measure "$XOQLIST" $xargs "$tree")"
  printf '%-34s xoqlist %7.3fs cpu %6.2fs rss %7d KiB (%d bytes per entry)\n' \
    "$label" "$tx" "$cx" "$mx" "$((mx * 1024 / 1000000))"
}

make_trees
# Warm the caches once.
ls -lR "$ROOT/deep" >/dev/null
ls -l "$ROOT/flat" >/dev/null

echo "runs: $RUNS (memory and cpu: $MEM_RUNS), cores: $(nproc)${THREADS:+, pinned to $THREADS}, load: $(cut -d' ' -f1-3 /proc/loadavg)"
for tree in deep flat; do
  compare "$tree: -lR vs ls -lR" "-lR" "-lR" "$ROOT/$tree"
  compare "$tree: -R vs ls -R" "-R" "-R" "$ROOT/$tree"
  compare "$tree: -lR --porcelain vs ls -lRU" "-lR --porcelain" "-lRU" "$ROOT/$tree"
done
# One directory of a million entries, held whole until sorted: peak
# memory beside ls's.
compare "flat: -l vs ls -l" "-l" "-l" "$ROOT/flat"
compare "flat: short vs ls" "" "" "$ROOT/flat"
alone "flat: --jsonlines" "--jsonlines" "$ROOT/flat"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
