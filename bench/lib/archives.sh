# shellcheck shell=bash
# The archives the archiver benchmarks read, sourced by them:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/archives.sh"
# Both are written block by block (ustar headers), so that a million
# members need no million files on disk first.

# make_big_archive PATH NAME_FORMAT [MEMBERS]: MEMBERS (default four)
# members of 1 GiB each, named by the printf-style NAME_FORMAT with the
# member's number (e.g. "big/file%d"). The data repeats an 8 MiB piece of
# words mixed with random bytes, so that gzip has work to do but does not
# run away with the ratio. Made once: an existing PATH is kept.
make_big_archive() {
  [[ -f "$1" ]] && return 0
  python3 - "$1" "$2" "${3:-4}" <<'PY'
import random, sys
path, name_format, members = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
random.seed(1)
words = [b'archive ', b'member ', b'header ', b'block ', b'\n', b'data ', b'0123 ', b'tar ']
piece = bytearray()
while len(piece) < (8 << 20):
    if random.random() < 0.25:
        piece += bytes(random.getrandbits(8) for _ in range(random.randrange(200)))
    else:
        piece += b''.join(random.choice(words) for _ in range(random.randrange(50)))
piece = bytes(piece[:8 << 20])
def block(name, size):
    b = bytearray(512)
    b[0:len(name)] = name
    b[100:108] = b'0000644\0'; b[108:116] = b'0000000\0'; b[116:124] = b'0000000\0'
    b[124:136] = b'%011o\0' % size
    b[136:148] = b'%011o\0' % 1700000000
    b[156:157] = b'0'; b[257:263] = b'ustar\0'; b[263:265] = b'00'
    b[148:156] = b'        '
    b[148:156] = b'%06o\0 ' % sum(b)
    return bytes(b)
with open(path, 'wb') as f:
    for n in range(members):
        f.write(block(name_format % n, 1 << 30))
        for _ in range((1 << 30) // len(piece)):
            f.write(piece)
    f.write(b'\0' * 10240)
PY
}

# make_small_files_archive PATH FILES [DIRS]: FILES small members (100 to
# 999 bytes each) in DIRS folders tree/d0000.. (default a thousand, fewer
# when FILES is smaller), each folder's member before its files, as an
# archive of a tree keeps them. Made once: an existing PATH is kept.
make_small_files_archive() {
  [[ -f "$1" ]] && return 0
  python3 - "$1" "$2" "${3:-1000}" <<'PY'
import sys
path, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def block(name, size, typ=b'0', mode=b'0000644'):
    b = bytearray(512)
    b[0:len(name)] = name
    b[100:108] = mode + b'\0'
    b[108:116] = b'0000000\0'; b[116:124] = b'0000000\0'
    b[124:136] = b'%011o\0' % size
    b[136:148] = b'%011o\0' % 1700000000
    b[156:157] = typ; b[257:263] = b'ustar\0'; b[263:265] = b'00'
    b[148:156] = b'        '
    b[148:156] = b'%06o\0 ' % sum(b)
    return bytes(b)
dirs = min(dirs, files)
per = max(1, files // dirs)
with open(path, 'wb') as f:
    for d in range(dirs):
        f.write(block(b'tree/d%04d/' % d, 0, b'5', b'0000755'))
        for i in range(per):
            size = 100 + (i * 37) % 900
            f.write(block(b'tree/d%04d/file-%04d' % (d, i), size))
            data = (b'%d ' % i) * size
            f.write(data[:size] + b'\0' * (-size % 512))
    f.write(b'\0' * 10240)
PY
}
