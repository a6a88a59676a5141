#!/usr/bin/env bash
# Remover benchmarks, run by hand (never in CI): xoqerase against GNU rm on
# one million entries, as 1000 directories of 1000 files and as one flat
# directory, and one million file paths piped with -0 against xargs -0 rm -f.
# Every run removes a fresh copy made by hyperfine's --prepare (leftovers
# removed, the template copied with cp -a, sync), so the copy's cost is not
# measured; the two programs take turns, a run each per round. Reports wall
# time (median of the rounds), user+sys CPU (mean), peak memory (GNU time,
# one more run each) and the load average before each comparison (the
# machine may be shared).
#
#   bench/xoqerase_bench.sh [BUILD_DIR]
# Environment: BENCH_ROOT (default /tmp/xoqerase-bench; the templates are
# kept there between runs), RUNS (default 5), THREADS (taskset cpu list,
# e.g. 0-7; default: no pinning), CASES (default "deep flat paths").
set -euo pipefail
# shellcheck source=bench/lib/trees.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/trees.sh"

BUILD=${1:-build}
XOQERASE=$(readlink -f "$BUILD/cmd/xoqerase/xoqerase")
ROOT=${BENCH_ROOT:-/tmp/xoqerase-bench}
RUNS=${RUNS:-5}
CASES=${CASES:-deep flat paths}
PIN=""
if [[ -n "${THREADS:-}" ]]; then PIN="taskset -c $THREADS"; fi
export LC_ALL=C

[[ -x "$XOQERASE" ]] || { echo "no xoqerase binary at $XOQERASE" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "GNU time is needed (apt-get install time)" >&2; exit 1; }
case "$ROOT" in /tmp/?*) ;; *) echo "BENCH_ROOT must be a folder below /tmp" >&2; exit 1 ;; esac

RUN="$ROOT/run"

# Files are empty: removal never reads data.
make_templates() {
  mkdir -p "$ROOT"
  make_deep_tree "$ROOT/deep" files
  make_flat_tree "$ROOT/flat"
  # The paths of the deep tree's files as they will be in the copy.
  if [[ ! -f "$ROOT/paths-1m" ]]; then
    python3 - "$RUN" "$ROOT/paths-1m" "$ROOT/paths-1k" <<'PY'
import sys
run, big, small = sys.argv[1:]
with open(big, "wb") as b, open(small, "wb") as s:
    for d in range(1000):
        for f in range(1000):
            p = ("%s/d%04d/file-%04d" % (run, d, f)).encode() + b"\0"
            b.write(p)
            if d == 0:
                s.write(p)
PY
  fi
}

prepare() {  # the command that makes a fresh copy of template $1
  echo "rm -rf $RUN && cp -a $ROOT/$1 $RUN && sync"
}

# Peak RSS (KiB) of one run of a shell command, on a fresh copy of $1.
peak_rss() {
  local tpl=$1 cmd=$2
  eval "$(prepare "$tpl")"
  /usr/bin/time -f '%M' -o "$ROOT/.time" bash -c "$cmd" >/dev/null 2>"$ROOT/.stderr" \
    || echo "exit $?: $cmd ($(head -c 300 "$ROOT/.stderr"))" >&2
  tail -n 1 "$ROOT/.time"
}

field() {  # json, command index, field
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])][sys.argv[3]])' "$1" "$2" "$3"
}

compare() {  # label, template, our command, peer command, peer name
  local label=$1 tpl=$2 ours=$3 peer=$4 name=$5
  local json="$ROOT/.hf.json" times="$ROOT/.times"
  echo "load average before '$label': $(cut -d' ' -f1-3 /proc/loadavg)"
  # One run of each per round, the first of the pair alternating: a file
  # system that drifts over a series (its free inodes and blocks scattered
  # by the copies and removals before) would otherwise favour whichever
  # program's runs all come second.
  : >"$times"
  local round first second
  for ((round = 0; round < RUNS; round++)); do
    if ((round % 2 == 0)); then first=0; else first=1; fi
    local -a cmds=("$PIN $ours" "$PIN $peer") names=(xoqerase "$name")
    second=$((1 - first))
    hyperfine --runs 1 --prepare "$(prepare "$tpl")" --export-json "$json" \
      -n "${names[$first]}" "${cmds[$first]}" -n "${names[$second]}" "${cmds[$second]}" >/dev/null
    python3 - "$json" "$first" >>"$times" <<'PY2'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
if sys.argv[2] == "1":
    r.reverse()
print(" ".join("%f %f" % (x["median"], x["user"] + x["system"]) for x in r))
PY2
  done
  local tx tp cx cp mx mp
  read -r tx cx tp cp < <(python3 - "$times" <<'PY2'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
cols = list(zip(*rows))
print(statistics.median(cols[0]), statistics.mean(cols[1]), statistics.median(cols[2]), statistics.mean(cols[3]))
PY2
  )
  mx=$(peak_rss "$tpl" "$PIN $ours")
  mp=$(peak_rss "$tpl" "$PIN $peer")
  printf '%-30s xoqerase %7.3fs cpu %6.2fs rss %7d KiB | %-12s %7.3fs cpu %6.2fs rss %7d KiB | speed-up %5.2fx\n' \
    "$label" "$tx" "$cx" "$mx" "$name" "$tp" "$cp" "$mp" "$(echo "$tp / $tx" | bc -l)"
  echo "  per round (xoqerase wall cpu, $name wall cpu): $(tr '\n' ';' <"$times")"
}

make_templates
echo "runs: $RUNS, cores: $(nproc)${THREADS:+, pinned to $THREADS}"
for c in $CASES; do
  case $c in
    deep) compare "1000 x 1000: -r vs rm -rf" deep "$XOQERASE -r $RUN" "rm -rf $RUN" "rm -rf" ;;
    flat) compare "flat 1M: -r vs rm -rf" flat "$XOQERASE -r $RUN" "rm -rf $RUN" "rm -rf" ;;
    paths)
      compare "1M paths: -0f vs xargs" deep "cat $ROOT/paths-1m | $XOQERASE -0f" \
        "cat $ROOT/paths-1m | xargs -0 rm -f" "xargs rm -f"
      echo "peak RSS of 1000 piped paths: $(peak_rss deep "cat $ROOT/paths-1k | $PIN $XOQERASE -0f") KiB"
      ;;
    *) echo "unknown case $c" >&2; exit 1 ;;
  esac
done
rm -rf "$RUN"
