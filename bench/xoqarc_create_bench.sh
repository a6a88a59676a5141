#!/usr/bin/env bash
# Archive creation benchmarks, run by hand (never in CI): xoqarc -c against
# GNU tar -c, and xoqarc -cz against tar -c | pigz, on a tree of one
# million small files (1000 folders of 1000 files of 0 to 2047 bytes) and
# on four 1 GiB files (partly compressible), warm cache, archives written
# into the bench folder. Reports per command the wall time (hyperfine
# median), the CPU time (user + system) and the peak memory of one run
# (GNU time; for a pipeline, the sum of the peaks of its commands), the
# ratio to the peer, and the load average before each case (the machine
# may be shared). Every run starts after a sync: the archives are
# gigabytes, and a run would otherwise pay for writing back the one before
# it (the peer's runs, which come after ours, most).
#
#   bench/xoqarc_create_bench.sh [BUILD_DIR]
# Environment: BENCH_ROOT (default /tmp/xoqarc-create-bench; the trees are
# kept there between runs, KEEP=0 removes everything at the end), RUNS
# (default 5), CASES (a regular expression over the case labels, default
# all).
set -euo pipefail
# shellcheck source=bench/lib/trees.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/trees.sh"

BUILD=${1:-build}
XOQARC=$(readlink -f "$BUILD/cmd/xoqarc/xoqarc")
ROOT=${BENCH_ROOT:-/tmp/xoqarc-create-bench}
RUNS=${RUNS:-5}
CASES=${CASES:-.}
KEEP=${KEEP:-1}
export LC_ALL=C TZ=UTC

[[ -x "$XOQARC" ]] || { echo "no xoqarc binary at $XOQARC" >&2; exit 1; }
for t in hyperfine pigz tar /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 1; }
done
[[ "$KEEP" == 1 ]] || trap 'rm -rf "$ROOT"' EXIT

make_trees() {
  mkdir -p "$ROOT"
  make_small_files_tree "$ROOT/small" 1000
  if [[ ! -f "$ROOT/big.done" ]]; then
    rm -rf "$ROOT/big"
    mkdir -p "$ROOT/big"
    python3 - "$ROOT/big" <<'PY'
import os, random, sys
random.seed(1)
words = [b'archive ', b'member ', b'header ', b'block ', b'\n', b'data ', b'0123 ', b'tar ']
piece = bytearray()
while len(piece) < (8 << 20):
    if random.random() < 0.25:
        piece += os.urandom(random.randrange(200))
    else:
        piece += b''.join(random.choice(words) for _ in range(random.randrange(50)))
piece = bytes(piece[:8 << 20])
for n in range(4):
    with open(os.path.join(sys.argv[1], 'f%d' % n), 'wb') as f:
        for _ in range(128):
            f.write(piece)
PY
    touch "$ROOT/big.done"
  fi
}

# measure LABEL OURS PEER: both commands run from ROOT.
measure() {
  local label=$1 ours=$2 peer=$3
  [[ "$label" =~ $CASES ]] || return 0
  local load
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  local json="$ROOT/hf.json"
  (cd "$ROOT" && hyperfine -N --style none --runs "$RUNS" --warmup 1 --prepare sync --export-json "$json" \
    -n ours "bash -c '$ours'" -n peer "bash -c '$peer'" >/dev/null)
  local m_ours m_peer
  m_ours=$(python3 -c "import json;print(json.load(open('$json'))['results'][0]['median'])")
  m_peer=$(python3 -c "import json;print(json.load(open('$json'))['results'][1]['median'])")
  local t_ours t_peer
  sync
  t_ours=$(cd "$ROOT" && timed "$ours")
  sync
  t_peer=$(cd "$ROOT" && timed "$peer")
  printf '%-22s %-5s wall %7.2fs  cpu %7.2fs  rss %8d KiB\n' "$label" ours "$m_ours" \
    "$(echo "$t_ours" | cut -d' ' -f1)" "$(echo "$t_ours" | cut -d' ' -f2)"
  printf '%-22s %-5s wall %7.2fs  cpu %7.2fs  rss %8d KiB\n' "$label" peer "$m_peer" \
    "$(echo "$t_peer" | cut -d' ' -f1)" "$(echo "$t_peer" | cut -d' ' -f2)"
  printf '%-22s ratio peer/ours %.2f   load before: %s\n\n' "$label" \
    "$(echo "$m_peer / $m_ours" | bc -l)" "$load"
}

# timed CMD: "CPU_SECONDS PEAK_KIB" of one run; each command of a pipeline
# ("a | b") is timed on its own and the figures are added up.
timed() {
  local cmd=$1 tf
  tf=$(mktemp)
  local timed_cmd
  timed_cmd=$(echo "$cmd" | sed "s#\([^|][^|]*\)#/usr/bin/time -a -o $tf -f \"%U %S %M\" \1#g")
  bash -c "set -o pipefail; $timed_cmd" >/dev/null 2>&1 || true
  awk '{cpu += $1 + $2; rss += $3} END {printf "%.2f %d\n", cpu, rss}' "$tf"
  rm -f "$tf"
}

make_trees
cat "$ROOT"/big/* > /dev/null
tar -cf /dev/null -C "$ROOT" small  # warm the cache (GNU tar skips data for /dev/null, not the walk)
echo "xoqarc: $XOQARC; $(nproc) processors; runs: $RUNS"
echo

measure "small files"     "$XOQARC -cf small.tar small"     "tar -cf small.tar small"
measure "small files -z"  "$XOQARC -czf small.tgz small"    "tar -cf - small | pigz > small.tgz"
measure "4 x 1 GiB"       "$XOQARC -cf big.tar big"         "tar -cf big.tar big"
measure "4 x 1 GiB -z"    "$XOQARC -czf big.tgz big"        "tar -cf - big | pigz > big.tgz"
rm -f "$ROOT"/small.tar "$ROOT"/small.tgz "$ROOT"/big.tar "$ROOT"/big.tgz "$ROOT/hf.json"
