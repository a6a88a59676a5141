#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the benchmarks
# need, and only those that are missing. Run as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libicu-dev zlib1g-dev libisal-dev
  rpcbind nfs-ganesha nfs-ganesha-vfs libnfs-utils nfs-common
  hyperfine iproute2 gdu time bc pigz libarchive-tools parallel
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages and not root; run as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
