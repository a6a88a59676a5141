#!/usr/bin/env bash
# Extraction benchmarks, run by hand (never in CI): xoqarc -x against GNU
# tar -x (plain) and `pigz -dc | tar -x` (gzipped) on an archive of one
# million small files in a thousand folders and on one of four 1 GiB files,
# warm cache, into a folder emptied before each run. Reports per command the
# wall time (hyperfine median), the CPU time (user + system) and peak memory
# (the most of the runs, GNU time), the ratio to tar, and the load average
# before each case (the machine may be shared). The destination is emptied
# with xoqerase when the build has it (rm -rf of a million files takes
# minutes), outside the measured time.
#
#   bench/xoqarc_extract_bench.sh [BUILD_DIR]
# Environment: BENCH_ROOT (default /tmp/xoqarc-extract-bench; removed at the
# end unless KEEP=1), RUNS (default 5), RUNS_MANY (runs of the small-file
# cases, default RUNS), FILES (default 1000000) in DIRS folders (default
# 1000), CASES (a regular expression over the case labels "many-plain",
# "many-gz", "big-plain", "big-gz", default all).
set -euo pipefail
# shellcheck source=bench/lib/archives.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/archives.sh"

BUILD=${1:-build}
XOQARC=$(readlink -f "$BUILD/cmd/xoqarc/xoqarc")
ROOT=${BENCH_ROOT:-/tmp/xoqarc-extract-bench}
RUNS=${RUNS:-5}
RUNS_MANY=${RUNS_MANY:-$RUNS}
FILES=${FILES:-1000000}
DIRS=${DIRS:-1000}
CASES=${CASES:-.}
export LC_ALL=C TZ=UTC

[[ -x "$XOQARC" ]] || { echo "no xoqarc binary at $XOQARC" >&2; exit 1; }
for t in hyperfine pigz python3; do command -v $t >/dev/null || { echo "$t is needed" >&2; exit 1; }; done
mkdir -p "$ROOT"
[[ "${KEEP:-0}" == 1 ]] || trap 'rm -rf "$ROOT"' EXIT

make_small_files_archive "$ROOT/many.tar" "$FILES" "$DIRS"
# Only the archives of the cases chosen (the big ones take 8 GiB).
[[ "big-plain" =~ $CASES || "big-gz" =~ $CASES ]] && make_big_archive "$ROOT/big.tar" "big%d"
for a in many big; do
  if [[ "$a-gz" =~ $CASES ]]; then
    [[ -f "$ROOT/$a.tar.gz" ]] || pigz -c "$ROOT/$a.tar" > "$ROOT/$a.tar.gz"
    cat "$ROOT/$a.tar.gz" > /dev/null  # warm the cache
  fi
  [[ "$a-plain" =~ $CASES ]] && cat "$ROOT/$a.tar" > /dev/null
done

DST="$ROOT/dst"
ERASE=$(readlink -f "$BUILD/cmd/xoqerase/xoqerase" || true)
if [[ -x "$ERASE" ]]; then
  PREPARE="{ [ ! -e $DST ] || $ERASE -r $DST; } && mkdir $DST && sync"
else
  PREPARE="rm -rf $DST && mkdir $DST && sync"
fi
printf '%-34s %9s %9s %10s %8s  %s\n' command wall_s cpu_s peak_MiB vs_tar load_avg

# bench LABEL TAR_WALL RUNS COMMAND: prints a line; sets LAST_WALL.
bench() {
  local label=$1 tar_wall=$2 runs=$3 cmd=$4
  local load json wall cpu rss ratio
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  json="$ROOT/h.json"
  rm -f "$ROOT/rss"
  hyperfine --runs "$runs" --prepare "$PREPARE" --export-json "$json" --style none \
    "/usr/bin/time -a -o $ROOT/rss -f %M bash -c '$cmd'" > /dev/null
  read -r wall cpu < <(python3 -c "
import json, sys
r = json.load(open(sys.argv[1]))['results'][0]
print(r['median'], r['user'] + r['system'])" "$json")
  rss=$(sort -n "$ROOT/rss" | tail -1 | awk '{printf "%.0f", $1 / 1024}')
  ratio=-
  [[ "$tar_wall" != - ]] && ratio=$(python3 -c "print('%.2fx' % ($tar_wall / $wall))")
  printf '%-34s %9.2f %9.2f %10s %8s  %s\n' "$label" "$wall" "$cpu" "$rss" "$ratio" "$load"
  LAST_WALL=$wall
}

for a in many big; do
  runs=$RUNS
  [[ $a == many ]] && runs=$RUNS_MANY
  if [[ "$a-plain" =~ $CASES ]]; then
    bench "$a tar -x" - "$runs" "tar -xf $ROOT/$a.tar -C $DST"
    tw=$LAST_WALL
    bench "$a xoqarc -x" "$tw" "$runs" "$XOQARC -xf $ROOT/$a.tar -C $DST"
  fi
  if [[ "$a-gz" =~ $CASES ]]; then
    bench "$a pigz -dc | tar -x" - "$runs" "pigz -dc $ROOT/$a.tar.gz | tar -xf - -C $DST"
    tw=$LAST_WALL
    bench "$a xoqarc -xz" "$tw" "$runs" "$XOQARC -xzf $ROOT/$a.tar.gz -C $DST"
  fi
done
bash -c "$PREPARE"
rm -rf "$DST"
