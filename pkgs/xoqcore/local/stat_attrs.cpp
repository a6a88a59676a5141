/*
 * Turns stat results and directory-record type bytes into mode words, kinds and attribute records.
 * The functions keep no state between calls. AttributesFromStat builds the mode word through
 * ModeWordFromOs but takes the kind from its caller, while OsPermissionsFromModeWord goes the
 * other way and carries no kind back.
 */
#include "pkgs/xoqcore/local/stat_attrs.h"

#include <dirent.h>

#include <string>

namespace xoq::local {

uint32_t ModeWordFromOs(mode_t m) {
  uint32_t w = m & 0777;
  if (m & S_ISUID) w |= mode::kSetuid;
  if (m & S_ISGID) w |= mode::kSetgid;
  if (m & S_ISVTX) w |= mode::kSticky;
  // The kind is a value to compare, not a set of flags: on Linux S_IFSOCK (0140000) holds the bits
  // of both S_IFREG (0100000) and S_IFDIR (0040000), so testing single bits would take a socket
  // for a directory.
  switch (m & S_IFMT) {
    case S_IFREG:
      // A regular file is marked by the absence of a kind bit: 0100644 becomes plain 0644.
      break;
    case S_IFDIR:
      w |= mode::kDir;
      break;
    case S_IFLNK:
      w |= mode::kSymlink;
      break;
    case S_IFIFO:
      w |= mode::kNamedPipe;
      break;
    case S_IFSOCK:
      w |= mode::kSocket;
      break;
    case S_IFBLK:
      w |= mode::kDevice;
      break;
    case S_IFCHR:
      w |= mode::kDevice | mode::kCharDevice;
      break;
    default:
      w |= mode::kIrregular;
      break;
  }
  return w;
}

mode_t OsPermissionsFromModeWord(uint32_t w) {
  mode_t m = w & 0777;
  if (w & mode::kSetuid) m |= S_ISUID;
  if (w & mode::kSetgid) m |= S_ISGID;
  if (w & mode::kSticky) m |= S_ISVTX;
  return m;
}

XOQType TypeFromOs(mode_t m) {
  switch (m & S_IFMT) {
    case S_IFREG:
      return XOQType::kRegular;
    case S_IFDIR:
      return XOQType::kDirectory;
    case S_IFCHR:
      return XOQType::kCharacter;
    case S_IFBLK:
      return XOQType::kBlock;
    case S_IFLNK:
      return XOQType::kSymlink;
    case S_IFIFO:
      return XOQType::kNamedPipe;
    case S_IFSOCK:
      return XOQType::kSocket;
    default:
      return kUnknownType;
  }
}

XOQType TypeFromDirent(unsigned char d_type, bool* known) {
  *known = true;
  switch (d_type) {
    case DT_REG:
      return XOQType::kRegular;
    case DT_DIR:
      return XOQType::kDirectory;
    case DT_BLK:
      return XOQType::kBlock;
    case DT_CHR:
      return XOQType::kCharacter;
    case DT_LNK:
      return XOQType::kSymlink;
    case DT_SOCK:
      return XOQType::kSocket;
    case DT_FIFO:
      return XOQType::kNamedPipe;
    case DT_UNKNOWN:
      *known = false;
      return kUnknownType;
    // *known stays true here: the record did name a type, just none with a kind of its own.
    default:
      return kUnknownType;
  }
}

std::shared_ptr<AttributesBuilder> AttributesFromStat(const struct stat& st, XOQType type) {
  auto b = std::make_shared<AttributesBuilder>();
  // Used space counts 512-byte units whatever the file system's block size, so 8 blocks give 4096
  // bytes; a sparse file can show less used than its size.
  b->AddID(st.st_ino)
      .AddDevice(st.st_dev)
      .AddMode(ModeWordFromOs(st.st_mode))
      .AddAccessTime(Timespec{st.st_atim.tv_sec, st.st_atim.tv_nsec})
      .AddModTime(Timespec{st.st_mtim.tv_sec, st.st_mtim.tv_nsec})
      .AddChangeTime(Timespec{st.st_ctim.tv_sec, st.st_ctim.tv_nsec})
      .AddNlink(st.st_nlink)
      .AddUID(std::to_string(st.st_uid))
      .AddGID(std::to_string(st.st_gid))
      .AddSize(static_cast<uint64_t>(st.st_size))
      .AddUsed(static_cast<uint64_t>(st.st_blocks) * 512)
      .AddType(type);
  return b;
}

}  // namespace xoq::local
