# shellcheck shell=bash
# Running the suite's programs on the NFS test server's export through the
# suite's own NFS client, sourced by the NFS benchmarks, which run under
# scripts/nfs-test-server.sh (it sets XOQ_NFS_EXPORT and, when the
# NFSLOG-answering proxy is found, XOQ_NFS_PROXY_SERVER):
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/nfs.sh"
#
# The kernel here has no NFS client, so nothing mounts the export. Instead
# the program sees a mount table of our making: in a private mount
# namespace, a file with one NFS line for the export (mount point = the
# export folder, so local path resolution and the NFS client look at the
# same tree) is bind-mounted over /proc/self/mounts. The line names the
# proxy, not ganesha: without an answer to NFSLOG the backend factory would
# not keep its NFS client for this server.

# nfs_wrapper PROGRAM WORK_DIR [ERRORS]: writes the mount table
# WORK_DIR/mounts and an executable WORK_DIR/NAME-nfs (NAME: PROGRAM's base
# name) that runs PROGRAM with its arguments against that table, and prints
# the wrapper's path. With ERRORS, the program's standard error is appended
# to that file (a run that fails under hyperfine is otherwise only
# "non-zero exit code"). Fails when the server's variables are not set.
nfs_wrapper() {
  local program=$1 work=$2 errors=${3:-}
  : "${XOQ_NFS_EXPORT:?run under scripts/nfs-test-server.sh}"
  : "${XOQ_NFS_PROXY_SERVER:?the NFSLOG proxy is needed}"
  [[ -x "$program" ]] || { echo "nfs_wrapper: no program at $program" >&2; return 1; }
  local mounts="$work/mounts" wrapper
  wrapper="$work/$(basename "$program")-nfs"
  echo "$XOQ_NFS_PROXY_SERVER:$XOQ_NFS_EXPORT $XOQ_NFS_EXPORT nfs rw,vers=3,addr=$XOQ_NFS_PROXY_SERVER 0 0" >"$mounts"
  local redirect=
  [[ -n "$errors" ]] && redirect="2>>\"$errors\""
  cat >"$wrapper" <<SH
#!/bin/sh
exec unshare -m --propagation private sh -c 'mount --bind "$mounts" /proc/\$\$/mounts && exec "\$0" "\$@"' "$program" "\$@" $redirect
SH
  chmod +x "$wrapper"
  echo "$wrapper"
}

# nfs_served DEBUG_LOG: succeeds when the debug log of a run (its
# --debug-log file) shows that the NFS client served it, and says so on
# standard error otherwise: a silent fall-back to the OS backend would
# measure the local file system under the export instead.
nfs_served() {
  grep -q "Created file system of type NFS" "$1" && return 0
  echo "not served by the NFS client (see $1)" >&2
  return 1
}
