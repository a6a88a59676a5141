# shellcheck shell=bash
# The trees of a million empty entries that the hand-run benchmarks
# measure on, sourced by them:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/trees.sh"
#
# Each tree is made once and kept: a marker ".NAME-done" beside the tree
# DIR/NAME says it was finished (a tree whose making was interrupted is
# completed on the next call). Files are empty: none of the programs
# measured reads file data.

# make_deep_tree DIR [SHAPE]: 1000 directories d0000..d0999 below DIR.
# SHAPE "sub" (the default): each holds 999 files file-0000.. and one empty
# directory "sub", so the tree has a million entries below its top
# directories, a tenth of a percent of them directories. SHAPE "files":
# each holds 1000 files, a million files in all.
make_deep_tree() {
  local dir=$1 shape=${2:-sub}
  local marker
  marker="$(dirname "$dir")/.$(basename "$dir")-done"
  [[ -f "$marker" ]] && return 0
  case $shape in sub | files) ;; *) echo "make_deep_tree: unknown shape $shape" >&2; return 1 ;; esac
  python3 - "$dir" "$shape" <<'PY'
import os, sys
root, shape = sys.argv[1:]
files = 999 if shape == "sub" else 1000
os.makedirs(root, exist_ok=True)
for d in range(1000):
    p = os.path.join(root, "d%04d" % d)
    os.makedirs(p, exist_ok=True)
    for f in range(files):
        open(os.path.join(p, "file-%04d" % f), "w").close()
    if shape == "sub":
        os.makedirs(os.path.join(p, "sub"), exist_ok=True)
PY
  touch "$marker"
}

# make_flat_tree DIR: one directory of a million files f0000000..f0999999.
make_flat_tree() {
  local dir=$1
  local marker
  marker="$(dirname "$dir")/.$(basename "$dir")-done"
  [[ -f "$marker" ]] && return 0
  python3 - "$dir" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
for f in range(1000000):
    open(os.path.join(root, "f%07d" % f), "w").close()
PY
  touch "$marker"
}

# make_small_files_tree DIR DIRS: DIRS directories d0000.. below DIR, each
# of 1000 files file-0000.. of 0 to 2047 bytes (the archiver reads data).
make_small_files_tree() {
  local dir=$1 dirs=$2
  local marker
  marker="$(dirname "$dir")/.$(basename "$dir")-done"
  [[ -f "$marker" ]] && return 0
  rm -rf "$dir"
  python3 - "$dir" "$dirs" <<'PY'
import os, sys
root, dirs = sys.argv[1], int(sys.argv[2])
data = bytes((i * 7 + 13) % 251 for i in range(2048))
os.makedirs(root)
for d in range(dirs):
    dp = os.path.join(root, 'd%04d' % d)
    os.mkdir(dp)
    for i in range(1000):
        size = (d * 1000 + i) * 37 % 2048
        fd = os.open(os.path.join(dp, 'file-%04d' % i), os.O_WRONLY | os.O_CREAT, 0o644)
        if size:
            os.write(fd, data[:size])
        os.close(fd)
PY
  touch "$marker"
}
