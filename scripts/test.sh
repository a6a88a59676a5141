#!/usr/bin/env bash
# The full check: release build and all tests, an ASan+UBSan build and all
# tests, a TSan build and the concurrency tests, and a short fuzz run when
# fuzz targets exist. Tests labelled "nfs" run against a private NFS server
# when scripts/nfs-test-server.sh is present. Exits non-zero on any failure;
# every stage runs even when an earlier one failed, so one run shows all.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
failed=()

stage() {
  local name=$1
  shift
  echo
  echo "=== ${name}"
  local start=$SECONDS
  if "$@"; then
    echo "=== ${name}: ok ($((SECONDS - start)) s)"
  else
    echo "=== ${name}: FAILED ($((SECONDS - start)) s)"
    failed+=("${name}")
  fi
}

# Runs a command with the private NFS server up when the wrapper exists.
with_nfs() {
  if [ -f scripts/nfs-test-server.sh ]; then
    bash scripts/nfs-test-server.sh "$@"
  else
    "$@"
  fi
}

# -k 0: one broken file must not hide the results of everything else.
configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "${dir}" -G Ninja "$@" && cmake --build "${dir}" -j "${jobs}" -- -k 0
}

# The TSan build compiles only what the concurrency tests need (their test
# names are their executables' names); everything when that fails.
configure_and_build_concurrency() {
  local dir=$1
  shift
  cmake -S . -B "${dir}" -G Ninja "$@" || return 1
  local targets
  targets=$(ctest --test-dir "${dir}" -N -L concurrency | sed -n 's/^ *Test *#[0-9]*: *\([^ ]*\).*$/\1/p')
  if [ -n "${targets}" ] && cmake --build "${dir}" -j "${jobs}" --target ${targets} -- -k 0; then
    return 0
  fi
  echo "building the concurrency tests alone failed; building everything"
  cmake --build "${dir}" -j "${jobs}" -- -k 0
}

run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "${dir}" --output-on-failure -j8 "$@"
}

if ! bash scripts/install-deps.sh; then
  echo "install-deps failed" >&2
  exit 1
fi

# Release.
stage "release build" configure_and_build build -DCMAKE_BUILD_TYPE=Release
stage "release tests" with_nfs ctest --test-dir build --output-on-failure -j8

# ASan + UBSan: everything.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
stage "asan build" configure_and_build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXOQ_SANITIZE=address
stage "asan tests" with_nfs ctest --test-dir build-asan --output-on-failure -j8

# TSan: the concurrency tests.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
stage "tsan build" configure_and_build_concurrency build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXOQ_SANITIZE=thread
stage "tsan tests" run_ctest build-tsan -L concurrency

# Fuzzing: about 60 seconds shared by all targets.
run_fuzz() {
  local targets=()
  while IFS= read -r t; do targets+=("$t"); done < <(find build-fuzz/fuzz -maxdepth 1 -type f -executable -name 'fuzz_*' | sort)
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets built"
    return 0
  fi
  local each=$((60 / ${#targets[@]}))
  [ "${each}" -lt 5 ] && each=5
  local rc=0
  for t in "${targets[@]}"; do
    local name
    name=$(basename "$t")
    local corpus=()
    [ -d "fuzz/corpus/${name}" ] && corpus=("fuzz/corpus/${name}")
    local work
    work=$(mktemp -d /tmp/xoq-fuzz-XXXXXX)
    echo "--- ${name} (${each} s)"
    if ! "$t" -max_total_time="${each}" -print_final_stats=1 "${work}" "${corpus[@]}"; then
      rc=1
    fi
    rm -rf "${work}"
  done
  return ${rc}
}
if [ -f fuzz/CMakeLists.txt ]; then
  stage "fuzz build" env CC=clang CXX=clang++ bash -c \
    'cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXOQ_FUZZ=ON && cmake --build build-fuzz -j '"${jobs}"' --target fuzz/all -- -k 0'
  stage "fuzz run" run_fuzz
fi

echo
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
