#!/usr/bin/env bash
# Extraction to the NFS test server, run by hand (never in CI): xoqarc -x
# and -xz through the suite's own NFS client, from an archive on the local
# disk (warm cache) into a folder of the export emptied before each run,
# for an archive of small files and one of a single 1 GiB file. The kernel
# here has no NFS client, so nothing mounts the export for GNU tar: there is
# no peer, and the figures are files per second, MiB of member data per
# second, CPU (user + system) and peak RSS. Run it next to the test server:
#
#   bash scripts/nfs-test-server.sh bash bench/xoqarc_extract_nfs_bench.sh [BUILD_DIR]
#
# Environment: BENCH_ROOT (default /tmp/xoqarc-extract-nfs-bench, the
# archives; removed at the end unless KEEP=1), FILES (default 100000, the
# small-file archive's members), RUNS (default 3), CASES (a regular
# expression over "many-plain", "many-gz", "big-plain", "big-gz", default
# all). With XOQ_NFS_WORK_ROOT of the server script the export can go
# beside the archives. xoqarc reaches the export through the NFSLOG proxy
# (bench/lib/nfs.sh). Prints the load average beside each case, since the
# machine is shared.
set -euo pipefail
# shellcheck source=bench/lib/archives.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/archives.sh"
# shellcheck source=bench/lib/nfs.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/nfs.sh"

BUILD=${1:-build}
XOQARC=$(readlink -f "$BUILD/cmd/xoqarc/xoqarc")
ROOT=${BENCH_ROOT:-/tmp/xoqarc-extract-nfs-bench}
RUNS=${RUNS:-3}
FILES=${FILES:-100000}
CASES=${CASES:-.}
export LC_ALL=C TZ=UTC
: "${XOQ_NFS_EXPORT:?run under scripts/nfs-test-server.sh}"
for t in hyperfine pigz python3; do command -v $t >/dev/null || { echo "$t is needed" >&2; exit 1; }; done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (package time) is needed" >&2; exit 1; }

mkdir -p "$ROOT"
work=$(mktemp -d "$ROOT/work.XXXXXX")
DST="$XOQ_NFS_EXPORT/xoqarc-extract-bench"
if [[ "${KEEP:-0}" == 1 ]]; then
  trap 'rm -rf "$work" "$DST"' EXIT
else
  trap 'rm -rf "$ROOT" "$DST"' EXIT
fi
# What xoqarc writes on standard error, kept past the end (a run that
# fails is otherwise only "non-zero exit code" in hyperfine's report).
ERRORS=${ERRORS:-/tmp/xoqarc-extract-nfs-bench.stderr}
: >"$ERRORS"
x=$(nfs_wrapper "$XOQARC" "$work" "$ERRORS")

echo "making the archives..."
want() { [[ "$1-plain" =~ $CASES || "$1-gz" =~ $CASES ]]; }
want many && make_small_files_archive "$ROOT/many.tar" "$FILES"
want big && make_big_archive "$ROOT/big.tar" "big/file%d" 1
for a in many big; do
  want $a || continue
  if [[ "$a-gz" =~ $CASES && ! -f "$ROOT/$a.tar.gz" ]]; then pigz -c "$ROOT/$a.tar" >"$ROOT/$a.tar.gz"; fi
done

# The destination folder is emptied on the server's side (the export is a
# local folder), outside the measured time.
ERASE=$(readlink -f "$BUILD/cmd/xoqerase/xoqerase" || true)
if [[ -x "$ERASE" ]]; then
  PREPARE="{ [ ! -e $DST ] || $ERASE -r $DST; } && mkdir $DST && sync"
else
  PREPARE="rm -rf $DST && mkdir $DST && sync"
fi

# The extraction must go through the NFS client, not the OS backend, and
# give the archive's members back.
check() {  # archive
  bash -c "$PREPARE"
  "$x" --debug-log="$work/log" -xf "$1" -C "$DST"
  nfs_served "$work/log"
  tar -df "$1" -C "$DST" || { echo "extraction of $1 differs from the archive" >&2; exit 1; }
}

printf '%-18s %9s %9s %10s %10s %9s  %s\n' case wall_s cpu_s peak_MiB files_s MiB_s load_avg
# bench LABEL ARCHIVE ARGS: one line of figures for xoqarc ARGS ARCHIVE
# (the member counts are read from the plain archive beside it).
bench() {
  local label=$1 archive=$2 args=$3
  local load json
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  json="$work/h.json"
  rm -f "$work/rss"
  # Peak memory of each measured run (the wrapper's shells exec, so the
  # pid timed is xoqarc's).
  hyperfine --runs "$RUNS" --prepare "$PREPARE" --export-json "$json" --style none \
    "/usr/bin/time -a -o $work/rss -f %M $x $args $archive -C $DST" >/dev/null
  python3 - "$json" "$work/rss" "${archive%.gz}" "$label" "$load" <<'PY'
import json, sys, tarfile
jpath, rss_path, archive, label, load = sys.argv[1:]
r = json.load(open(jpath))["results"][0]
rss = max(int(l) for l in open(rss_path) if l.strip()) / 1024
files = data = 0
with tarfile.open(archive) as t:
    for m in t:
        if m.isfile():
            files += 1
            data += m.size
wall = r["median"]
print(f"{label:<18} {wall:9.2f} {r['user'] + r['system']:9.2f} {rss:10.0f} {files / wall:10.1f} "
      f"{data / wall / (1 << 20):9.1f}  {load}")
PY
}

for a in many big; do
  want $a || continue
  check "$ROOT/$a.tar"
  if [[ "$a-plain" =~ $CASES ]]; then bench "$a xoqarc -x" "$ROOT/$a.tar" -xf; fi
  if [[ "$a-gz" =~ $CASES ]]; then bench "$a xoqarc -xz" "$ROOT/$a.tar.gz" -xzf; fi
done
bash -c "$PREPARE"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
