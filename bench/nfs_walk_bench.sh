#!/bin/bash
# bench/nfs_walk_bench.sh BUILD_DIR [DIRS FILES]
# A recursive walk reading the attributes of a tree of DIRS x FILES files
# (default 100 x 1000) on the test NFS server: our client (walker over
# READDIRPLUS) against libnfs's nfs-ls -R, straight to ganesha and through
# the NFSLOG proxy; first the server's own ceiling of RPCs per second.
# Medians of 3 warm runs. Run as root (it starts scripts/nfs-test-server.sh).
set -eu
build=$(cd "${1:?usage: $0 BUILD_DIR [DIRS FILES]}" && pwd)
dirs=${2:-100}
files=${3:-1000}
repo=$(cd "$(dirname "$0")/.." && pwd)
export XOQ_NFS_PROXY_BIN="$build/testsupport/nfs/xoq_nfs_proxy"
exec "$repo/scripts/nfs-test-server.sh" bash -c '
set -eu
bench="'"$build"'/bench/nfs_walk_bench"
tree="$XOQ_NFS_EXPORT/tree"
mkdir "$tree"
for d in $(seq 1 '"$dirs"'); do
  mkdir "$tree/d$d"
  (cd "$tree/d$d" && seq 1 '"$files"' | sed "s/^/file/" | xargs touch)
done
median() { sort -n | sed -n 2p; }
secs() { local s e; s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
echo "== server ceiling (8 connections; GETATTR, and READDIRPLUS of a 32 KiB reply)"
"$bench" walk "$XOQ_NFS_SERVER" "$XOQ_NFS_EXPORT" /tree > /dev/null 2>&1  # warm the server
for callers in 64 512; do
  for server in "$XOQ_NFS_SERVER" "$XOQ_NFS_PROXY_SERVER"; do
    "$bench" ceiling "$server" "$XOQ_NFS_EXPORT" 3 $callers 2>/dev/null
    "$bench" ceiling "$server" "$XOQ_NFS_EXPORT" 3 $callers /tree/d1 2>/dev/null
  done
done
echo "== calls of one walk (in-process counting proxy)"
"$bench" walk-counted "$XOQ_NFS_SERVER" "$XOQ_NFS_EXPORT" /tree 2>/dev/null
for server in "$XOQ_NFS_SERVER" "$XOQ_NFS_PROXY_SERVER"; do
  echo "== walk of $(( '"$dirs"' * '"$files"' )) files via $server"
  "$bench" walk "$server" "$XOQ_NFS_EXPORT" /tree > /dev/null 2>&1  # warm the server
  ours=$(for i in 1 2 3; do "$bench" walk "$server" "$XOQ_NFS_EXPORT" /tree 2>/dev/null | sed "s/.*seconds=\([0-9.]*\).*/\1/"; done | median)
  peer=$(for i in 1 2 3; do secs nfs-ls -R "nfs://$server$XOQ_NFS_EXPORT/tree"; done | median)
  echo "xoq walker: ${ours}s  nfs-ls -R: ${peer}s  ratio nfs-ls/ours: $(echo "scale=2; $peer / $ours" | bc)"
done
'
