#!/usr/bin/env bash
# Ownership-changer benchmarks, run by hand (never in CI): xoqclaim -R
# against GNU chown -R on one million entries, as 1000 directories of 1000
# entries and as one flat directory, warm cache.
#
# Entries that already have the asked owner cost a changer nothing, so
# before every timed run the tree is given back to root:root (hyperfine's
# --prepare, followed by a sync so that no run pays for the previous run's
# inode writeback) and each run then gives all of it to OWNER.
#
# Reports, per tree and program: wall time (hyperfine median), user+sys CPU
# time (hyperfine's means over the same runs: one run's CPU swings with the
# machine's load) and peak RSS (GNU time, one more run), the speed-up, the
# CPU ratio, and the load average before and after (the machine may be
# shared).
#
#   bench/xoqclaim_bench.sh [BUILD_DIR]
# Environment: BENCH_ROOT (default /tmp/xoqclaim-bench; the trees are kept
# there between runs), RUNS (default 5), OWNER (default 65534:65534),
# THREADS (taskset cpu list, e.g. 0-7; default: no pinning), TREES (default
# "deep flat").
# Needs root (the trees are given away), hyperfine and GNU time.
set -euo pipefail
# shellcheck source=bench/lib/trees.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/trees.sh"

BUILD=${1:-build}
XOQCLAIM=$(readlink -f "$BUILD/cmd/xoqclaim/xoqclaim")
ROOT=${BENCH_ROOT:-/tmp/xoqclaim-bench}
RUNS=${RUNS:-5}
OWNER=${OWNER:-65534:65534}
PIN=()
if [[ -n "${THREADS:-}" ]]; then PIN=(taskset -c "$THREADS"); fi
export LC_ALL=C

[[ -x "$XOQCLAIM" ]] || { echo "no xoqclaim binary at $XOQCLAIM" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "run as root: the trees are given to $OWNER" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
case "$ROOT" in /tmp/?*) ;; *) echo "BENCH_ROOT must be a folder under /tmp" >&2; exit 1 ;; esac

make_trees() {
  mkdir -p "$ROOT"
  make_deep_tree "$ROOT/deep" sub
  make_flat_tree "$ROOT/flat"
}

reset() { chown -R 0:0 "$1" && sync; }

# Peak RSS in KiB and CPU seconds (user+sys) of one run on a reset tree.
measure() {
  local tree=$1
  shift
  reset "$tree"
  local rc=0
  /usr/bin/time -v -o "$ROOT/.time" "${PIN[@]}" "$@" >/dev/null 2>"$ROOT/.stderr" || rc=$?
  [[ $rc == 0 ]] || { echo "exit $rc: $* ($(head -c 300 "$ROOT/.stderr"))" >&2; }
  local rss user sys
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$ROOT/.time")
  user=$(awk -F': ' '/User time/ {print $2}' "$ROOT/.time")
  sys=$(awk -F': ' '/System time/ {print $2}' "$ROOT/.time")
  echo "$rss $(echo "$user + $sys" | bc)"
}

median() {  # hyperfine median (s) of command index $2 in json $1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}

cpu() {  # hyperfine mean user + system time (s) of command index $2 in json $1
  python3 -c 'import json,sys; r = json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print(r["user"] + r["system"])' "$1" "$2"
}

# Every entry really changed: none is left with the old owner.
check_changed() {
  local left
  left=$(find "$1" ! -user "${OWNER%%:*}" | head -n 3)
  [[ -z "$left" ]] || { echo "not changed by $2: $left" >&2; exit 1; }
}

compare() {  # label, tree
  local label=$1 tree=$2
  local json="$ROOT/.hf.json"
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$json" \
    --prepare "sh -c 'chown -R 0:0 $tree && sync'" \
    "${PIN[*]} $XOQCLAIM -R $OWNER $tree" "${PIN[*]} chown -R $OWNER $tree" >/dev/null
  local tx tc cx cc
  tx=$(median "$json" 0)
  tc=$(median "$json" 1)
  cx=$(cpu "$json" 0)
  cc=$(cpu "$json" 1)
  read -r mx _ <<<"$(measure "$tree" "$XOQCLAIM" -R "$OWNER" "$tree")"
  check_changed "$tree" xoqclaim
  read -r mc _ <<<"$(measure "$tree" chown -R "$OWNER" "$tree")"
  check_changed "$tree" chown
  printf '%-6s xoqclaim %7.3fs cpu %6.2fs rss %7d KiB | chown %7.3fs cpu %6.2fs rss %7d KiB | speed-up %5.2fx, cpu %4.2fx\n' \
    "$label" "$tx" "$cx" "$mx" "$tc" "$cc" "$mc" "$(echo "$tc / $tx" | bc -l)" "$(echo "$cx / $cc" | bc -l)"
}

make_trees
echo "runs: $RUNS, owner $OWNER, cores: $(nproc)${THREADS:+, pinned to $THREADS}, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for t in ${TREES:-deep flat}; do
  case $t in
    deep | flat) compare "$t" "$ROOT/$t" ;;
    *) echo "unknown tree $t" >&2; exit 1 ;;
  esac
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
reset "$ROOT/deep"
reset "$ROOT/flat"
