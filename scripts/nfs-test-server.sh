#!/bin/bash
# scripts/nfs-test-server.sh CMD [ARGS...]
#
# Runs CMD next to a private user-space NFSv3 server (rpcbind + nfs-ganesha,
# VFS backend, TCP only) in a network and mount namespace of its own, so that
# nothing is left behind on the host and parallel runs never steal each
# other's rpcbind registrations. CMD sees:
#   XOQ_NFS_SERVER        server address (127.0.0.1; portmapper on port 111)
#   XOQ_NFS_EXPORT        read-write export; its folder path is also the export path
#   XOQ_NFS_EXPORT_SMALL  read-write export with MaxRead = MaxWrite = XOQ_NFS_SMALL_RWMAX
#   XOQ_NFS_EXPORT_RO     read-only export (Access_Type = RO), pre-filled by this script
#   XOQ_NFS_SMALL_RWMAX   the small export's transfer size in bytes
#   XOQ_NFS_PROXY_SERVER  (when the proxy is found, see below) a second server
#                         address, 127.0.0.3, through which NFSLOG is answered
#   XOQ_NFS_PROXY_LOG     file with one line per NFSLOG the proxy answered
# NFSLOG proxy: ganesha does not know NFSLOG, so the suite would not keep its
# NFS client for it. When the test-support proxy xoq_nfs_proxy is found
# ($XOQ_NFS_PROXY_BIN, else DIR/testsupport/nfs/ for a "--test-dir DIR" or
# "-C DIR" argument, else ./testsupport/nfs/, else the newest build*/ of this
# repository), it takes over the portmapper's NFS entry and forwards every
# call to ganesha unchanged; connections made to 127.0.0.1 get NFSLOG
# forwarded too (ganesha refuses it), connections made to any other
# address (127.0.0.3) get it answered by the proxy.
# The whole of 127.0.0.0/8 is local in the namespace, so tests may put their
# own listeners (e.g. an NFSLOG-answering proxy) on other 127.x.y.z addresses.
# The exit code is CMD's. Installs nothing (see scripts/install-deps.sh).
set -u

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

if [ "${XOQ_NFS_NS_INNER:-}" != "1" ]; then
  for tool in unshare ip rpcbind ganesha.nfsd rpcinfo; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$0: $tool not found (run scripts/install-deps.sh)" >&2
      exit 2
    fi
  done
  XOQ_NFS_NS_INNER=1 exec unshare --net --mount --propagation private -- "$0" "$@"
fi

# --- inside the private namespaces from here on ---
ip link set lo up || exit 2
# ganesha refuses to start with 127.0.0.1 as the only address ("No IP address found").
ip addr add 127.0.0.2/8 dev lo || exit 2
mount -t tmpfs tmpfs /run || exit 2
mkdir -p /run/rpcbind && chown _rpc /run/rpcbind 2>/dev/null

work=$(mktemp -d /tmp/xoq-nfs-server.XXXXXX) || exit 2
chmod 755 "$work"
export_dir="$work/export"
small_dir="$work/export-small"
ro_dir="$work/export-ro"
small_rwmax=8192
mkdir -p "$export_dir" "$small_dir" "$ro_dir" "$work/recovery"
chmod 1777 "$export_dir" "$small_dir"
# Fixed content for tests of the read-only export.
mkdir -p "$ro_dir/dir"
printf 'read-only data\n' > "$ro_dir/file"
ln -s file "$ro_dir/link"

conf="$work/ganesha.conf"
cat > "$conf" <<EOF
NFS_CORE_PARAM {
    Protocols = 3; Enable_UDP = false; Bind_addr = 127.0.0.1;
    NFS_Port = 2049; MNT_Port = 20048; Enable_NLM = false; Enable_RQUOTA = false;
    Plugins_Dir = "/usr/lib/x86_64-linux-gnu/ganesha";
}
NFSv4 { Graceless = true; RecoveryRoot = "$work/recovery"; }
NFS_KRB5 { Active_krb5 = false; }
EXPORT {
    Export_Id = 1; Path = "$export_dir"; Pseudo = "$export_dir";
    Protocols = 3; Transports = TCP; Access_Type = RW; Squash = No_Root_Squash; SecType = sys;
    Attr_Expiration_Time = 0;
    FSAL { Name = VFS; }
}
EXPORT {
    Export_Id = 2; Path = "$small_dir"; Pseudo = "$small_dir";
    Protocols = 3; Transports = TCP; Access_Type = RW; Squash = No_Root_Squash; SecType = sys;
    Attr_Expiration_Time = 0;
    MaxRead = $small_rwmax; MaxWrite = $small_rwmax; PrefRead = $small_rwmax; PrefWrite = $small_rwmax;
    FSAL { Name = VFS; }
}
EXPORT {
    Export_Id = 3; Path = "$ro_dir"; Pseudo = "$ro_dir";
    Protocols = 3; Transports = TCP; Access_Type = RO; Squash = No_Root_Squash; SecType = sys;
    Attr_Expiration_Time = 0;
    FSAL { Name = VFS; }
}
LOG { Default_Log_Level = EVENT; }
EOF

rpcbind_pid=""
ganesha_pid=""
proxy_pid=""
stop_servers() {
  if [ -n "$proxy_pid" ]; then
    kill -TERM "$proxy_pid" 2>/dev/null
    wait "$proxy_pid" 2>/dev/null
    proxy_pid=""
  fi
  if [ -n "$ganesha_pid" ]; then
    kill -TERM "$ganesha_pid" 2>/dev/null
    wait "$ganesha_pid" 2>/dev/null
    ganesha_pid=""
  fi
  if [ -n "$rpcbind_pid" ]; then
    kill -TERM "$rpcbind_pid" 2>/dev/null
    wait "$rpcbind_pid" 2>/dev/null
    rpcbind_pid=""
  fi
}
cleanup() {
  stop_servers
  if [ -z "${XOQ_NFS_KEEP:-}" ]; then
    rm -rf "$work"
  else
    echo "$0: kept $work" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# -w keeps rpcbind's state files; they land in the private /run.
rpcbind -f -w &
rpcbind_pid=$!
for _ in $(seq 1 100); do
  rpcinfo -T tcp 127.0.0.1 100000 2 >/dev/null 2>&1 && break
  sleep 0.05
done

ganesha.nfsd -F -f "$conf" -L "$work/ganesha.log" -p "$work/ganesha.pid" -N NIV_EVENT &
ganesha_pid=$!

ready=0
for _ in $(seq 1 200); do
  if rpcinfo -T tcp 127.0.0.1 100003 3 >/dev/null 2>&1 &&
     rpcinfo -T tcp 127.0.0.1 100005 3 >/dev/null 2>&1; then
    ready=1
    break
  fi
  if ! kill -0 "$ganesha_pid" 2>/dev/null; then
    break
  fi
  sleep 0.05
done
if [ "$ready" != 1 ]; then
  echo "$0: NFS server did not come up; its log:" >&2
  tail -n 40 "$work/ganesha.log" >&2 2>/dev/null
  exit 2
fi

find_proxy() {
  if [ -n "${XOQ_NFS_PROXY_BIN:-}" ]; then
    echo "$XOQ_NFS_PROXY_BIN"
    return
  fi
  local prev="" a
  for a in "$@"; do
    if [ "$prev" = "--test-dir" ] || [ "$prev" = "-C" ]; then
      if [ -x "$a/testsupport/nfs/xoq_nfs_proxy" ]; then
        echo "$a/testsupport/nfs/xoq_nfs_proxy"
        return
      fi
    fi
    prev="$a"
  done
  if [ -x "./testsupport/nfs/xoq_nfs_proxy" ]; then
    echo "$PWD/testsupport/nfs/xoq_nfs_proxy"
    return
  fi
  local repo
  repo=$(cd "$(dirname "$0")/.." && pwd)
  ls -t "$repo"/build*/testsupport/nfs/xoq_nfs_proxy 2>/dev/null | head -n 1
}
proxy_bin=$(find_proxy "$@")
if [ -n "$proxy_bin" ] && [ -x "$proxy_bin" ]; then
  # Only root over the local transport may drop ganesha's own entry.
  rpcinfo -d 100003 3 2>/dev/null
  "$proxy_bin" --listen 0.0.0.0:2050 --upstream 127.0.0.1:2049 --passthrough-local 127.0.0.1 \
    --nfslog-log "$work/nfslog.log" --register --ready-file "$work/proxy.ready" &
  proxy_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/proxy.ready" ] && break
    kill -0 "$proxy_pid" 2>/dev/null || break
    sleep 0.02
  done
  if [ -s "$work/proxy.ready" ]; then
    export XOQ_NFS_PROXY_SERVER=127.0.0.3
    export XOQ_NFS_PROXY_LOG="$work/nfslog.log"
  else
    echo "$0: NFSLOG proxy $proxy_bin did not start; tests needing it will skip" >&2
    proxy_pid=""
  fi
fi

export XOQ_NFS_SERVER=127.0.0.1
export XOQ_NFS_EXPORT="$export_dir"
export XOQ_NFS_EXPORT_SMALL="$small_dir"
export XOQ_NFS_EXPORT_RO="$ro_dir"
export XOQ_NFS_SMALL_RWMAX="$small_rwmax"
unset XOQ_NFS_NS_INNER

"$@"
rc=$?
exit $rc
