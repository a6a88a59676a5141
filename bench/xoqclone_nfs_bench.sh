#!/usr/bin/env bash
# The copier over NFS, run by hand (never in CI): xoqclone through the
# suite's own NFS client against nfs-cp (libnfs) for one large file each
# way, and the files per second of a tree of small files each way. Run it
# next to the test server:
#
#   bash scripts/nfs-test-server.sh bash bench/xoqclone_nfs_bench.sh [BUILD_DIR]
#
# SIZE_MB (default 1024) sizes the large file, TREE_DIRS x TREE_FILES
# (default 100 x 1000) the tree, RUNS (default 5) the hyperfine runs,
# WORK_ROOT (default /tmp) the folder of the local side (with
# XOQ_NFS_WORK_ROOT of the server script, both sides can go to /dev/shm
# when the disk is short or busy). Each
# run copies to a fresh destination (removed before it, outside the timing).
# xoqclone reaches the export through the NFSLOG-answering proxy (one more
# loopback hop than nfs-cp's; bench/lib/nfs.sh). Prints wall medians, CPU, peak RSS
# and the load average, since the machine is shared.
set -euo pipefail
# shellcheck source=bench/lib/nfs.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/nfs.sh"

BUILD=${1:-build}
XOQCLONE=$(readlink -f "$BUILD/cmd/xoqclone/xoqclone")
RUNS=${RUNS:-5}
SIZE_MB=${SIZE_MB:-1024}
TREE_DIRS=${TREE_DIRS:-100}
TREE_FILES=${TREE_FILES:-1000}
: "${XOQ_NFS_EXPORT:?run under scripts/nfs-test-server.sh}"
: "${XOQ_NFS_PROXY_SERVER:?the NFSLOG proxy is needed}"
command -v nfs-cp >/dev/null || { echo "nfs-cp (libnfs-utils) is needed" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (package time) is needed" >&2; exit 1; }

work=$(mktemp -d "${WORK_ROOT:-/tmp}/xoqclone-nfs-bench.XXXXXX")
# What xoqclone writes on standard error, kept past the end (a run that
# fails is otherwise only "non-zero exit code" in hyperfine's report).
ERRORS=${ERRORS:-/tmp/xoqclone-nfs-bench.stderr}
: >"$ERRORS"
nfs="$XOQ_NFS_EXPORT/xoqclone-bench"
mkdir -p "$nfs"
trap 'rm -rf "$work" "$nfs"' EXIT
x=$(nfs_wrapper "$XOQCLONE" "$work" "$ERRORS")

echo "making the sources..."
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom >"$work/big"
cp "$work/big" "$nfs/big"
python3 - "$work/tree" "$TREE_DIRS" "$TREE_FILES" <<'PY'
import os, random, sys
root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(1)
data = os.urandom(8192)
for d in range(dirs):
    p = os.path.join(root, "d%03d" % d)
    os.makedirs(p)
    for f in range(files):
        with open(os.path.join(p, "f%04d" % f), "wb") as out:
            out.write(data[: random.randint(0, 8192)])
PY
cp -r "$work/tree" "$nfs/tree"
sync

# The copies must come from the NFS client, not the OS backend.
"$x" --debug-log="$work/log" "$nfs/big" "$work/check"
nfs_served "$work/log"
cmp "$nfs/big" "$work/check" && rm -f "$work/check"

hf() {  # name, prepare, command
  hyperfine --runs "$RUNS" --prepare "$2" --export-json "$work/$1.json" "$3" >/dev/null
  python3 - "$work/$1.json" "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"{sys.argv[2]}: median {r['median']:.3f}s user {r['user']:.2f}s system {r['system']:.2f}s")
PY
}
rss() {  # command...
  /usr/bin/time -f "  peak RSS %M KB" "$@" 2>&1 >/dev/null | tail -1
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
hf xoqclone-to-nfs "rm -f $nfs/copy" "$x $work/big $nfs/copy"
rss "$x" "$work/big" "$nfs/copy2"; rm -f "$nfs/copy2"
hf nfs-cp-to-nfs "rm -f $nfs/copy" "nfs-cp $work/big nfs://$XOQ_NFS_SERVER$nfs/copy"
rss nfs-cp "$work/big" "nfs://$XOQ_NFS_SERVER$nfs/copy2"; rm -f "$nfs/copy2"
hf xoqclone-from-nfs "rm -f $work/copy" "$x $nfs/big $work/copy"
rss "$x" "$nfs/big" "$work/copy2"; rm -f "$work/copy2"
hf nfs-cp-from-nfs "rm -f $work/copy" "nfs-cp nfs://$XOQ_NFS_SERVER$nfs/big $work/copy"
rss nfs-cp "nfs://$XOQ_NFS_SERVER$nfs/big" "$work/copy2"; rm -f "$work/copy2"
cmp "$nfs/big" "$work/copy"

n=$((TREE_DIRS * TREE_FILES))
hf tree-to-nfs "rm -rf $nfs/tcopy" "$x -r $work/tree $nfs/tcopy"
rss "$x" -r "$work/tree" "$nfs/tcopy2"; rm -rf "$nfs/tcopy2"
hf tree-from-nfs "rm -rf $work/tcopy" "$x -r $nfs/tree $work/tcopy"
rss "$x" -r "$nfs/tree" "$work/tcopy2"; rm -rf "$work/tcopy2"
diff -r "$work/tree" "$work/tcopy" >/dev/null && echo "tree copies match"
python3 - "$work" "$n" <<'PY'
import json, sys
w, n = sys.argv[1], int(sys.argv[2])
m = {k: json.load(open(f"{w}/{k}.json"))["results"][0]["median"] for k in
     ("xoqclone-to-nfs", "nfs-cp-to-nfs", "xoqclone-from-nfs", "nfs-cp-from-nfs", "tree-to-nfs", "tree-from-nfs")}
print(f"large file to NFS: {m['nfs-cp-to-nfs'] / m['xoqclone-to-nfs']:.2f}x nfs-cp; "
      f"from NFS: {m['nfs-cp-from-nfs'] / m['xoqclone-from-nfs']:.2f}x nfs-cp")
print(f"tree of {n} files: to NFS {n / m['tree-to-nfs']:.0f} files/s, from NFS {n / m['tree-from-nfs']:.0f} files/s")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
