#!/usr/bin/env bash
# Disk-usage benchmarks, run by hand (never in CI): xoqsize -s against GNU
# du -s and gdu on one million entries, as 1000 directories of 1000 entries
# and as one flat directory, warm cache. Reports the wall time (hyperfine
# median), the CPU time (user + sys) and the peak memory (GNU time) of each
# command, the ratios, and the load average when measured (the machine may
# be shared).
#
#   bench/xoqsize_bench.sh [BUILD_DIR]
# Environment: BENCH_ROOT (default /tmp/xoqsize-bench; removed afterwards
# unless KEEP=1), RUNS (default 5).
set -euo pipefail
# shellcheck source=bench/lib/trees.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/trees.sh"

BUILD=${1:-build}
XOQSIZE=$(readlink -f "$BUILD/cmd/xoqsize/xoqsize")
ROOT=${BENCH_ROOT:-/tmp/xoqsize-bench}
RUNS=${RUNS:-5}
export LC_ALL=C

[[ -x "$XOQSIZE" ]] || { echo "no xoqsize binary at $XOQSIZE" >&2; exit 1; }
for tool in hyperfine gdu /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$ROOT"
cleanup() {
  if [[ "${KEEP:-0}" != 1 ]]; then rm -rf -- "$ROOT"; fi
}
trap cleanup EXIT

# gdu reads no configuration from an empty home.
export HOME="$ROOT/home"
mkdir -p "$HOME"

# Empty files: the count reads attributes, never data.
make_trees() {
  make_deep_tree "$ROOT/deep" sub
  make_flat_tree "$ROOT/flat"
}

# Peak RSS in KiB and CPU seconds (user + sys) of one run.
measure() {
  local rc=0
  /usr/bin/time -f '%M %U %S' -o "$ROOT/.time" "$@" >/dev/null 2>"$ROOT/.stderr" || rc=$?
  [[ $rc == 0 ]] || echo "exit $rc: $* ($(head -c 300 "$ROOT/.stderr"))" >&2
  read -r rss user sys < <(tail -n 1 "$ROOT/.time")
  echo "$rss $(echo "$user + $sys" | bc)"
}

median() {  # hyperfine median (s) of command index $2 in json $1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}

compare() {  # tree
  local tree=$ROOT/$1 json=$ROOT/.hf.json
  local -a cmds=("$XOQSIZE -s $tree" "du -s $tree" "gdu -n -p -s $tree")
  local load
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$json" "${cmds[@]}" >/dev/null
  local t=() m=() c=()
  for i in 0 1 2; do
    t[$i]=$(median "$json" "$i")
    read -r m[$i] c[$i] <<<"$(measure ${cmds[$i]})"
  done
  for i in 0 1 2; do
    printf '%-6s %-8s wall %7.3fs  cpu %7.2fs  rss %8d KiB\n' "$1" "${cmds[$i]%% *}" "${t[$i]}" "${c[$i]}" "${m[$i]}" |
      sed "s|$XOQSIZE|xoqsize|"
  done
  printf '%-6s du/xoqsize %.2fx  gdu/xoqsize %.2fx  (wall; load average before: %s)\n' "$1" \
    "$(echo "${t[1]} / ${t[0]}" | bc -l)" "$(echo "${t[2]} / ${t[0]}" | bc -l)" "$load"
}

make_trees
# Warm the caches once.
du -s "$ROOT/deep" "$ROOT/flat" >/dev/null

echo "runs: $RUNS, cores: $(nproc), trees under $ROOT"
compare deep
compare flat
