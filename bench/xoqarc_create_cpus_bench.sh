#!/usr/bin/env bash
# Archive creation of many small files at several CPU counts, run by hand
# (never in CI): xoqarc -c, with the default walker concurrency and with
# lower ones, against GNU tar -c, each pinned with taskset to the first N
# processors, on a warm tree of 200 folders of 1000 files of 0 to 2047
# bytes. Prints per run: CPUs, command, options, wall seconds, user and
# system CPU seconds, peak KiB and the load average before it. Shows
# whether our CPU time above tar's comes from contention (it would shrink
# with fewer processors or fewer walker tasks) or from work per file.
#
#   bench/xoqarc_create_cpus_bench.sh [BUILD_DIR]
# Environment: BENCH_ROOT (default /tmp/xoqarc-create-cpus-bench; the tree
# is kept, KEEP=0 removes it), RUNS (default 3), CPUS (default "15 8 4"),
# WALKS (the walker option sets to try, separated by ";", "-" for the
# defaults; default: "-", 16 folders and 8 batches, 8 and 8).
set -euo pipefail
# shellcheck source=bench/lib/trees.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/trees.sh"

BUILD=${1:-build}
XOQARC=$(readlink -f "$BUILD/cmd/xoqarc/xoqarc")
ROOT=${BENCH_ROOT:-/tmp/xoqarc-create-cpus-bench}
RUNS=${RUNS:-3}
CPUS=${CPUS:-15 8 4}
WALKS=${WALKS:--;--xoq-experimental-n-concurrent-dirs=16 --xoq-experimental-n-concurrent-batches=8;--xoq-experimental-n-concurrent-dirs=8 --xoq-experimental-n-concurrent-batches=8}
KEEP=${KEEP:-1}
export LC_ALL=C TZ=UTC

[[ -x "$XOQARC" ]] || { echo "no xoqarc binary at $XOQARC" >&2; exit 1; }
for t in taskset tar /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 1; }
done
[[ "$KEEP" == 1 ]] || trap 'rm -rf "$ROOT"' EXIT

mkdir -p "$ROOT"
make_small_files_tree "$ROOT/tree" 200
cd "$ROOT"
tar -cf /dev/null tree
find tree -type f -print0 | xargs -0 cat > /dev/null

IFS=';' read -r -a walks <<< "$WALKS"
printf '%-4s %-5s %-80s %6s %6s %6s %8s %s\n' cpus cmd options wall user sys peakKiB load
for cpus in $CPUS; do
  last=$((cpus - 1))
  for walk in "${walks[@]}" tar; do
    for ((r = 0; r < RUNS; r++)); do
      load=$(cut -d' ' -f1 /proc/loadavg)
      if [[ "$walk" == tar ]]; then
        out=$( { /usr/bin/time -f "%e %U %S %M" taskset -c "0-$last" tar -cf a.tar tree; } 2>&1 )
        printf '%-4s %-5s %-80s %s %s\n' "$cpus" tar "" "$out" "$load"
      else
        opts=$walk; [[ "$opts" == "-" ]] && opts=""
        # shellcheck disable=SC2086
        out=$( { /usr/bin/time -f "%e %U %S %M" taskset -c "0-$last" "$XOQARC" $opts -cf a.tar tree; } 2>&1 )
        printf '%-4s %-5s %-80s %s %s\n' "$cpus" ours "$opts" "$out" "$load"
      fi
    done
  done
done
rm -f a.tar
