#!/usr/bin/env bash
# Archive creation from the NFS test server, run by hand (never in CI):
# xoqarc -c and -cz through the suite's own NFS client, from a tree of
# small files and from one large file on the export, into an archive on
# the local disk. The kernel here has no NFS client, so nothing mounts the
# export for GNU tar: there is no peer, and the figures are files per
# second (tree) and MB per second (large file). Run it next to the test
# server:
#
#   bash scripts/nfs-test-server.sh bash bench/xoqarc_create_nfs_bench.sh [BUILD_DIR]
#
# TREE_DIRS x TREE_FILES (default 100 x 1000) sizes the tree (files of 0 to
# 2047 bytes), SIZE_MB (default 1024) the large file, RUNS (default 5) the
# hyperfine runs, WORK_ROOT (default /tmp) the folder of the local side.
# xoqarc reaches the export through the NFSLOG-answering proxy
# (bench/lib/nfs.sh).
# Prints wall medians, CPU, peak RSS and the load average, since the
# machine is shared.
set -euo pipefail
# shellcheck source=bench/lib/nfs.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/nfs.sh"

BUILD=${1:-build}
XOQARC=$(readlink -f "$BUILD/cmd/xoqarc/xoqarc")
RUNS=${RUNS:-5}
SIZE_MB=${SIZE_MB:-1024}
TREE_DIRS=${TREE_DIRS:-100}
TREE_FILES=${TREE_FILES:-1000}
: "${XOQ_NFS_EXPORT:?run under scripts/nfs-test-server.sh}"
: "${XOQ_NFS_PROXY_SERVER:?the NFSLOG proxy is needed}"
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (package time) is needed" >&2; exit 1; }
[[ -x "$XOQARC" ]] || { echo "no xoqarc binary at $XOQARC" >&2; exit 1; }

work=$(mktemp -d "${WORK_ROOT:-/tmp}/xoqarc-create-nfs-bench.XXXXXX")
# What xoqarc writes on standard error, kept past the end (a run that
# fails is otherwise only "non-zero exit code" in hyperfine's report).
ERRORS=${ERRORS:-/tmp/xoqarc-create-nfs-bench.stderr}
: >"$ERRORS"
nfs="$XOQ_NFS_EXPORT/xoqarc-create-bench"
mkdir -p "$nfs"
trap 'rm -rf "$work" "$nfs"' EXIT
x=$(nfs_wrapper "$XOQARC" "$work" "$ERRORS")

echo "making the sources..."
python3 - "$nfs/tree" "$TREE_DIRS" "$TREE_FILES" <<'PY'
import os, sys
root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = bytes((i * 7 + 13) % 251 for i in range(2048))
for d in range(dirs):
    p = os.path.join(root, "d%04d" % d)
    os.makedirs(p)
    for i in range(files):
        size = (d * files + i) * 37 % 2048
        with open(os.path.join(p, "file-%04d" % i), "wb") as out:
            out.write(data[:size])
PY
mkdir -p "$nfs/big"
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom >"$nfs/big/f"
sync

# The archive must come from the NFS client, not the OS backend.
"$x" --debug-log="$work/log" -cf "$work/check.tar" "$nfs/big"
nfs_served "$work/log"
tar -xOf "$work/check.tar" | cmp - "$nfs/big/f" && rm -f "$work/check.tar"

hf() {  # name, command
  hyperfine -N --runs "$RUNS" --warmup 1 --export-json "$work/$1.json" "$2" >/dev/null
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
hf tree "$x -cf $work/tree.tar $nfs/tree"
rss "$x" -cf "$work/tree.tar" "$nfs/tree"
hf tree-z "$x -czf $work/tree.tgz $nfs/tree"
rss "$x" -czf "$work/tree.tgz" "$nfs/tree"
hf big "$x -cf $work/big.tar $nfs/big"
rss "$x" -cf "$work/big.tar" "$nfs/big"
hf big-z "$x -czf $work/big.tgz $nfs/big"
rss "$x" -czf "$work/big.tgz" "$nfs/big"
# The archives hold the sources: every member, and the data of the tree.
[[ $(tar -tf "$work/tree.tar" | grep -c '/file-') == $((TREE_DIRS * TREE_FILES)) ]] || { echo "members missing" >&2; exit 1; }
tar -dzf "$work/tree.tgz" -C / >/dev/null && echo "tree archive matches the export"

python3 - "$work" "$((TREE_DIRS * TREE_FILES))" "$SIZE_MB" <<'PY'
import json, sys
w, n, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
m = {k: json.load(open(f"{w}/{k}.json"))["results"][0]["median"] for k in ("tree", "tree-z", "big", "big-z")}
print(f"tree of {n} files: {n / m['tree']:.0f} files/s, -z {n / m['tree-z']:.0f} files/s")
print(f"{mb} MiB file: {mb / m['big']:.0f} MiB/s, -z {mb / m['big-z']:.0f} MiB/s")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
