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
#   XOQ_NFS_SERVER_PID    this script's pid, for the fault control below
#   XOQ_NFS_SERVER_STATE  file holding "running" or "stopped" (see below)
# Fault control, for tests that need the server to go away (a test wanting
# that runs a server of its own, nested, so the tests beside keep theirs):
# SIGUSR1 stops ganesha and the proxy (rpcbind stays, so connections are
# refused as by a server that went down), SIGUSR2 starts them again on the
# same exports (a restart: file handles stay valid, ganesha's write verifier
# changes). Each writes its outcome to XOQ_NFS_SERVER_STATE when done
# ("stopped", "running", or "failed").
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

# XOQ_NFS_WORK_ROOT: where the exports go (default /tmp; a benchmark may
# want them on /dev/shm).
work=$(mktemp -d "${XOQ_NFS_WORK_ROOT:-/tmp}/xoq-nfs-server.XXXXXX") || exit 2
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
control_signal=0
proxy_pid=""
stop_servers_but_rpcbind() {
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
}
stop_servers() {
  stop_servers_but_rpcbind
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
# Before CMD runs, an interrupt ends the script; once it runs, CMD is told
# to end (a background command ignores SIGINT) and its status is returned.
cmd_pid=""
trap 'if [ -n "$cmd_pid" ]; then control_signal=1; kill -TERM "$cmd_pid" 2>/dev/null; else exit 130; fi' INT TERM

# -w keeps rpcbind's state files; they land in the private /run.
rpcbind -f -w &
rpcbind_pid=$!
for _ in $(seq 1 100); do
  rpcinfo -T tcp 127.0.0.1 100000 2 >/dev/null 2>&1 && break
  sleep 0.05
done

# Starts ganesha and waits until it serves NFS and MOUNT; 0 when it does.
start_ganesha() {
  rm -f "$work/ganesha.pid"
  ganesha.nfsd -F -f "$conf" -L "$work/ganesha.log" -p "$work/ganesha.pid" -N NIV_EVENT &
  ganesha_pid=$!
  local _
  for _ in $(seq 1 200); do
    if rpcinfo -T tcp 127.0.0.1 100003 3 >/dev/null 2>&1 &&
       rpcinfo -T tcp 127.0.0.1 100005 3 >/dev/null 2>&1; then
      return 0
    fi
    if ! kill -0 "$ganesha_pid" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  return 1
}

if ! start_ganesha; then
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
# Starts the proxy (when found) in front of ganesha; 0 when it is up.
start_proxy() {
  # Only root over the local transport may drop ganesha's own entry.
  rpcinfo -d 100003 3 2>/dev/null
  rm -f "$work/proxy.ready"
  "$proxy_bin" --listen 0.0.0.0:2050 --upstream 127.0.0.1:2049 --passthrough-local 127.0.0.1 \
    --nfslog-log "$work/nfslog.log" --register --ready-file "$work/proxy.ready" &
  proxy_pid=$!
  local _
  for _ in $(seq 1 100); do
    [ -s "$work/proxy.ready" ] && return 0
    kill -0 "$proxy_pid" 2>/dev/null || break
    sleep 0.02
  done
  proxy_pid=""
  return 1
}

proxy_bin=$(find_proxy "$@")
have_proxy=0
if [ -n "$proxy_bin" ] && [ -x "$proxy_bin" ]; then
  if start_proxy; then
    have_proxy=1
    export XOQ_NFS_PROXY_SERVER=127.0.0.3
    export XOQ_NFS_PROXY_LOG="$work/nfslog.log"
  else
    echo "$0: NFSLOG proxy $proxy_bin did not start; tests needing it will skip" >&2
  fi
fi

# The fault control (see the top). ganesha stamps its write verifier from
# its start time, so a restart in the second it last started would keep it:
# wait for the next second first.
started_at=$(date +%s)
stop_nfs() {
  stop_servers_but_rpcbind
  echo stopped > "$work/state"
}
start_nfs() {
  while [ "$(date +%s)" = "$started_at" ]; do sleep 0.05; done
  if start_ganesha && { [ "$have_proxy" = 0 ] || start_proxy; }; then
    started_at=$(date +%s)
    echo running > "$work/state"
  else
    echo failed > "$work/state"
  fi
}
trap 'control_signal=1; stop_nfs' USR1
trap 'control_signal=1; start_nfs' USR2
echo running > "$work/state"
export XOQ_NFS_SERVER_PID=$$
export XOQ_NFS_SERVER_STATE="$work/state"

export XOQ_NFS_SERVER=127.0.0.1
export XOQ_NFS_EXPORT="$export_dir"
export XOQ_NFS_EXPORT_SMALL="$small_dir"
export XOQ_NFS_EXPORT_RO="$ro_dir"
export XOQ_NFS_SMALL_RWMAX="$small_rwmax"
unset XOQ_NFS_NS_INNER

# CMD runs in the background (keeping standard input) so that the control
# signals are taken while it runs; wait returns early for each of them.
"$@" <&0 &
cmd_pid=$!
while :; do
  control_signal=0
  wait "$cmd_pid"
  rc=$?
  [ "$control_signal" = 1 ] || break
done
exit $rc
