#!/usr/bin/env bash
# Archive listing benchmarks, run by hand (never in CI): xoqarc -t against
# GNU tar -t (and -tz) on an archive of one million members and on a 4 GiB
# archive of four 1 GiB files, plain and gzipped, from a file and from a
# pipe, warm cache. Reports wall time (hyperfine median), CPU time and peak
# memory (GNU time) of each command, the ratio, and the load average before
# each case (the machine may be shared).
#
#   bench/xoqarc_list_bench.sh [BUILD_DIR]
# Environment: BENCH_ROOT (default /tmp/xoqarc-bench; the archives are kept
# there between runs), RUNS (default 5), CASES (a regular expression over
# the case labels, default all).
set -euo pipefail
# shellcheck source=bench/lib/archives.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/archives.sh"

BUILD=${1:-build}
XOQARC=$(readlink -f "$BUILD/cmd/xoqarc/xoqarc")
ROOT=${BENCH_ROOT:-/tmp/xoqarc-bench}
RUNS=${RUNS:-5}
CASES=${CASES:-.}
export LC_ALL=C TZ=UTC

[[ -x "$XOQARC" ]] || { echo "no xoqarc binary at $XOQARC" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }

# The archives are written directly (ustar blocks), so that a million
# members need no million files on disk.
make_archives() {
  mkdir -p "$ROOT"
  if [[ ! -f "$ROOT/many.tar" ]]; then
    python3 - "$ROOT/many.tar" <<'PY'
import sys
def block(name, size, typ=b'0'):
    b = bytearray(512)
    b[0:len(name)] = name
    b[100:108] = b'0000644\0'
    b[108:116] = b'0001750\0'
    b[116:124] = b'0001750\0'
    b[124:136] = b'%011o\0' % size
    b[136:148] = b'%011o\0' % 1700000000
    b[156:157] = typ
    b[257:263] = b'ustar\0'
    b[263:265] = b'00'
    b[265:269] = b'user'
    b[297:302] = b'group'
    b[148:156] = b'        '
    b[148:156] = b'%06o\0 ' % sum(b)
    return bytes(b)
with open(sys.argv[1], 'wb') as f:
    for d in range(1000):
        f.write(block(b'tree/d%04d/' % d, 0, b'5'))
        for i in range(999):
            # Small files: one data block each for a third of them.
            size = 100 if i % 3 == 0 else 0
            f.write(block(b'tree/d%04d/file-%04d' % (d, i), size))
            if size:
                f.write(b'x' * 100 + b'\0' * 412)
    f.write(b'\0' * 10240)
PY
  fi
  make_big_archive "$ROOT/big.tar" "big/file%d"
  for a in many big; do
    [[ -f "$ROOT/$a.tar.gz" ]] || pigz -k -6 "$ROOT/$a.tar"
  done
}

# Peak RSS in KiB and CPU seconds (user+sys) of one run of a shell command.
measure() {
  local rc=0
  /usr/bin/time -f '%M %U %S' -o "$ROOT/.time" bash -c "$1" >/dev/null 2>"$ROOT/.stderr" || rc=$?
  [[ $rc == 0 ]] || { echo "exit $rc: $1 ($(head -c 300 "$ROOT/.stderr"))" >&2; }
  read -r rss user sys < <(tail -n 1 "$ROOT/.time")
  echo "$rss $(echo "$user + $sys" | bc)"
}

median() {  # hyperfine median (s) of command index $2 in json $1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}

compare() {  # label, xoqarc command, tar command
  local label=$1 ours=$2 theirs=$3
  [[ "$label" =~ $CASES ]] || return 0
  local load json="$ROOT/.hf.json"
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  hyperfine --warmup 1 --runs "$RUNS" --export-json "$json" "$ours >/dev/null" "$theirs >/dev/null" >/dev/null
  local to tt
  to=$(median "$json" 0)
  tt=$(median "$json" 1)
  read -r mo co <<<"$(measure "$ours")"
  read -r mt ct <<<"$(measure "$theirs")"
  printf '%-28s xoqarc %7.3fs cpu %6.2fs rss %7d KiB | tar %7.3fs cpu %6.2fs rss %7d KiB | speed-up %5.2fx | load %s\n' \
    "$label" "$to" "$co" "$mo" "$tt" "$ct" "$mt" "$(echo "$tt / $to" | bc -l)" "$load"
}

make_archives
for a in many big; do
  compare "$a -t file" "$XOQARC -tf $ROOT/$a.tar" "tar -tf $ROOT/$a.tar"
  compare "$a -tv file" "$XOQARC -tvf $ROOT/$a.tar" "tar -tvf $ROOT/$a.tar"
  compare "$a -t pipe" "cat $ROOT/$a.tar | $XOQARC -t" "cat $ROOT/$a.tar | tar -t"
  compare "$a -tz file" "$XOQARC -tzf $ROOT/$a.tar.gz" "tar -tzf $ROOT/$a.tar.gz"
  compare "$a -tz pipe" "cat $ROOT/$a.tar.gz | $XOQARC -tz" "cat $ROOT/$a.tar.gz | tar -tz"
done
