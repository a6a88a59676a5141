#!/usr/bin/env bash
# Copier benchmarks, run by hand (never in CI): xoqclone against GNU cp on
#   small   one million files of 0 to 8 KiB as 1000 x 1000, on a disk file
#           system (two such trees do not fit in memory), against cp -r and
#           against GNU parallel running cp -r per top folder;
#   shm     four 1 GiB files on /dev/shm;
#   large   one 4 GiB file on the disk, sync included;
#   sparse  a file of 8 GiB holding 64 MiB of data on the disk: the copy's
#           blocks against cp's (times recorded only).
# Each timed run copies to a fresh destination, removed before it outside
# the timing (hyperfine --prepare); wall time is hyperfine's median, CPU
# its mean user and system time, peak memory GNU time's. The machine may be
# shared: the load average is printed before and after each case.
#
#   bench/xoqclone_bench.sh [BUILD_DIR] [CASE...]
# Environment: BENCH_ROOT (default /tmp/xoqclone-bench; on the disk; the
# sources are kept there between runs), SHM_ROOT (default /dev/shm), RUNS
# (default 5), SMALL_DIRS x SMALL_FILES (default 1000 x 1000), JOBS (GNU
# parallel's, default the number of cores), REMOVER (what removes the copy
# of the small tree before each run, default "rm -rf"; on a busy disk
# "BUILD_DIR/cmd/xoqerase/xoqerase -r" takes a fraction of its time).
set -euo pipefail

BUILD=${1:-build}
shift || true
CASES=("$@")
[[ ${#CASES[@]} -gt 0 ]] || CASES=(small shm large sparse)
XOQCLONE=$(readlink -f "$BUILD/cmd/xoqclone/xoqclone")
ROOT=${BENCH_ROOT:-/tmp/xoqclone-bench}
SHM=${SHM_ROOT:-/dev/shm}/xoqclone-bench
RUNS=${RUNS:-5}
SMALL_DIRS=${SMALL_DIRS:-1000}
SMALL_FILES=${SMALL_FILES:-1000}
JOBS=${JOBS:-$(nproc)}
REMOVER=${REMOVER:-rm -rf}

[[ -x "$XOQCLONE" ]] || { echo "no xoqclone binary at $XOQCLONE" >&2; exit 1; }
for tool in hyperfine parallel; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (package time) is needed" >&2; exit 1; }
mkdir -p "$ROOT"
echo "disk: $(df -T "$ROOT" | awk 'NR==2 {print $2}') at $ROOT; cores: $(nproc)"

load() { echo "  load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }

# hf NAME PREPARE CMD...: one hyperfine line per command, medians kept in
# $ROOT/NAME.json.
hf() {
  local name=$1 prepare=$2
  shift 2
  hyperfine --runs "$RUNS" --prepare "$prepare" --export-json "$ROOT/$name.json" "$@" >/dev/null
  python3 - "$ROOT/$name.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"  {r['median']:8.3f}s wall  {r['user']:7.2f}s user  {r['system']:7.2f}s sys   {r['command']}")
PY
}
ratio() {  # NAME: the first command's median against the others
  python3 - "$ROOT/$1.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
x = r[0]["median"]
for o in r[1:]:
    print(f"  xoqclone is {o['median'] / x:.2f}x  {o['command']}")
PY
}
peak() {  # label CMD...: peak RSS of one run
  local label=$1
  shift
  /usr/bin/time -f "  peak RSS $label: %M KB" "$@" 2>&1 >/dev/null | tail -1
}

small() {
  local src="$ROOT/small-src" dst="$ROOT/small-dst"
  if [[ ! -f "$ROOT/.small-done" ]]; then
    echo "making $SMALL_DIRS x $SMALL_FILES files..."
    python3 - "$src" "$SMALL_DIRS" "$SMALL_FILES" <<'PY'
import os, random, sys
root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(42)
data = os.urandom(8192)
for d in range(dirs):
    p = os.path.join(root, "d%04d" % d)
    os.makedirs(p, exist_ok=True)
    for f in range(files):
        fd = os.open(os.path.join(p, "f%04d" % f), os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o644)
        os.write(fd, data[: random.randint(0, 8192)])
        os.close(fd)
PY
    touch "$ROOT/.small-done"
  fi
  echo "small: $((SMALL_DIRS * SMALL_FILES)) files, $(du -sh "$src" | cut -f1)"
  load
  hf small "[ ! -e $dst ] || $REMOVER $dst" \
    "$XOQCLONE -r $src $dst" \
    "cp -r $src $dst" \
    "mkdir $dst && ls $src | parallel -j $JOBS cp -r $src/{} $dst/"
  ratio small
  rm -rf "$dst"
  peak xoqclone "$XOQCLONE" -r "$src" "$dst"
  diff -r "$src" "$dst" >/dev/null && echo "  the copy matches"
  $REMOVER "$dst"
  peak cp cp -r "$src" "$dst"
  $REMOVER "$dst"
  load
}

shm() {
  local src="$SHM/src" dst="$SHM/dst"
  mkdir -p "$src"
  for i in 1 2 3 4; do
    [[ -f "$src/f$i" ]] || head -c $((1 << 30)) /dev/urandom >"$src/f$i"
  done
  echo "shm: four 1 GiB files on $(df -T "$SHM" | awk 'NR==2 {print $2}')"
  load
  hf shm "rm -rf $dst && mkdir $dst" \
    "$XOQCLONE $src/f1 $src/f2 $src/f3 $src/f4 $dst" \
    "cp $src/f1 $src/f2 $src/f3 $src/f4 $dst"
  ratio shm
  rm -rf "$dst" && mkdir "$dst"
  peak xoqclone "$XOQCLONE" "$src/f1" "$src/f2" "$src/f3" "$src/f4" "$dst"
  cmp "$src/f4" "$dst/f4" && echo "  the copies match"
  rm -rf "$dst" && mkdir "$dst"
  peak cp cp "$src/f1" "$src/f2" "$src/f3" "$src/f4" "$dst"
  rm -rf "$SHM"
  load
}

large() {
  local src="$ROOT/large" dst="$ROOT/large-copy"
  [[ -f "$src" ]] || head -c $((4 << 30)) /dev/urandom >"$src"
  sync
  echo "large: one 4 GiB file, sync included"
  load
  hf large "rm -f $dst && sync" \
    "sh -c '$XOQCLONE $src $dst && sync'" \
    "sh -c 'cp $src $dst && sync'"
  ratio large
  rm -f "$dst"
  peak xoqclone "$XOQCLONE" "$src" "$dst"
  cmp "$src" "$dst" && echo "  the copy matches"
  rm -f "$dst"
  peak cp cp "$src" "$dst"
  rm -f "$dst"
  load
}

sparse() {
  local src="$ROOT/sparse" dst="$ROOT/sparse-copy"
  if [[ ! -f "$src" ]]; then
    truncate -s 8G "$src"
    # 64 MiB of data in 64 pieces of 1 MiB spread over the file.
    for i in $(seq 0 63); do
      dd if=/dev/urandom of="$src" bs=1M count=1 seek=$((i * 128)) conv=notrunc status=none
    done
  fi
  echo "sparse: 8 GiB holding $(du -k "$src" | cut -f1) KiB"
  load
  hf sparse "rm -f $dst" "$XOQCLONE $src $dst" "cp $src $dst"
  rm -f "$dst"
  "$XOQCLONE" "$src" "$dst"
  local x c
  x=$(du -k "$dst" | cut -f1)
  rm -f "$dst"
  cp "$src" "$dst"
  c=$(du -k "$dst" | cut -f1)
  rm -f "$dst"
  echo "  blocks: xoqclone $x KiB, cp $c KiB (limit cp + 1024 KiB: $([[ $x -le $((c + 1024)) ]] && echo met || echo MISSED))"
  load
}

for c in "${CASES[@]}"; do "$c"; done
