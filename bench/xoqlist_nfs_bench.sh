#!/usr/bin/env bash
# Lister over NFS, run by hand (never in CI): xoqlist -lR through the
# suite's own NFS client against nfs-ls -R (libnfs) on 100 directories of
# 1000 files in the test server's export. Run it next to the test server:
#
#   bash scripts/nfs-test-server.sh bash bench/xoqlist_nfs_bench.sh [BUILD_DIR]
#
# xoqlist reaches the export through the NFSLOG-answering proxy (without an
# answer to NFSLOG the suite would not keep its client for ganesha), so its
# calls take one more loopback hop than nfs-ls's (bench/lib/nfs.sh).
set -euo pipefail
# shellcheck source=bench/lib/nfs.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/nfs.sh"

BUILD=${1:-build}
XOQLIST=$(readlink -f "$BUILD/cmd/xoqlist/xoqlist")
RUNS=${RUNS:-5}
: "${XOQ_NFS_EXPORT:?run under scripts/nfs-test-server.sh}"
: "${XOQ_NFS_PROXY_SERVER:?the NFSLOG proxy is needed}"
command -v nfs-ls >/dev/null || { echo "nfs-ls (libnfs-utils) is needed" >&2; exit 1; }

tree="$XOQ_NFS_EXPORT/bench-tree"
if [[ ! -d "$tree" ]]; then
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    p = os.path.join(root, "d%03d" % d)
    os.makedirs(p)
    for f in range(1000):
        open(os.path.join(p, "file-%04d" % f), "w").close()
PY
fi

work=$(mktemp -d /tmp/xoqlist-nfs-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
x=$(nfs_wrapper "$XOQLIST" "$work")

# The listing must come from the NFS client, not the OS backend.
"$x" -lR --debug-log="$work/log" "$tree" >/dev/null
nfs_served "$work/log"
n_nfs=$("$x" -lR "$tree" | wc -l)
n_local=$(LC_ALL=C ls -lR "$tree" | wc -l)
echo "lines: xoqlist over NFS $n_nfs, ls -lR $n_local"

export LC_ALL=C
hyperfine --warmup 1 --runs "$RUNS" --export-json "$work/hf.json" \
  "$x -lR $tree >/dev/null" \
  "nfs-ls -R nfs://$XOQ_NFS_SERVER$tree >/dev/null" \
  "ls -lR $tree >/dev/null"
python3 - "$work/hf.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
x, n, l = (e["median"] for e in r)
print(f"xoqlist -lR over NFS {x:.3f}s | nfs-ls -R {n:.3f}s | local ls -lR {l:.3f}s | vs nfs-ls {n / x:.2f}x")
PY
