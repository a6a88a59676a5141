/*
 * Translates NFSv3 attributes into the contract's form, and mode words in both directions.
 * ConvertFattr3 is the centre: it takes the mode from ModeFromNfs and KindBit, the type from
 * KindOf, and normalises times and the used size on the way into a new builder. The two shared
 * records at the end go through the same conversion, so they follow its rules for unknown types.
 */
#include "pkgs/xoqcore/nfs/nfs_attrs.h"

#include <string>

namespace xoq::nfs {
namespace {

constexpr uint32_t kNfsSticky = 01000;
constexpr uint32_t kNfsSetgid = 02000;
constexpr uint32_t kNfsSetuid = 04000;

uint32_t KindBit(Ftype3 type) {
  switch (type) {
    case NF3REG:
      return 0;
    case NF3DIR:
      return mode::kDir;
    case NF3BLK:
      return mode::kDevice;
    case NF3CHR:
      return mode::kCharDevice;
    case NF3LNK:
      return mode::kSymlink;
    case NF3SOCK:
      return mode::kSocket;
    case NF3FIFO:
      return mode::kNamedPipe;
    default:
      return mode::kIrregular;
  }
}

XOQType KindOf(Ftype3 type) {
  switch (type) {
    case NF3REG:
      return XOQType::kRegular;
    case NF3DIR:
      return XOQType::kDirectory;
    case NF3BLK:
      return XOQType::kBlock;
    case NF3CHR:
      return XOQType::kCharacter;
    case NF3LNK:
      return XOQType::kSymlink;
    case NF3SOCK:
      return XOQType::kSocket;
    case NF3FIFO:
      return XOQType::kNamedPipe;
    default:
      return kUnknownType;
  }
}

Timespec TimeOf(const Nfstime3& t) {
  Timespec ts;
  // Excess nanoseconds carry into the seconds: 10 s and 1500000000 ns become 11 s and 500000000
  // ns. Seconds is widened first so the carry cannot wrap.
  ts.sec = static_cast<int64_t>(t.Seconds) + t.NSeconds / 1000000000u;
  ts.nsec = t.NSeconds % 1000000000u;
  return ts;
}

// Up to a multiple of 512, saturating rather than wrapping to 0.
uint64_t RoundUpTo512(uint64_t used) {
  uint64_t rest = used % 512;
  if (rest == 0) return used;
  // 513 gives 513 - 1 + 512 = 1024. Near the top of the range the sum wraps to 0, which the next
  // line turns into the largest multiple of 512.
  uint64_t up = used - rest + 512;
  return up < used ? UINT64_MAX - UINT64_MAX % 512 : up;
}

}  // namespace

uint32_t ModeFromNfs(uint32_t nfs_mode, Ftype3 type) {
  // The three NFS bits are cleared before the contract's are set, so 04755 becomes 0755 plus
  // mode::kSetuid.
  uint32_t m = nfs_mode & ~(kNfsSticky | kNfsSetgid | kNfsSetuid);
  if (nfs_mode & kNfsSticky) m |= mode::kSticky;
  if (nfs_mode & kNfsSetuid) m |= mode::kSetuid;
  if (nfs_mode & kNfsSetgid) m |= mode::kSetgid;
  return m | KindBit(type);
}

uint32_t ModeToNfs(uint32_t m) {
  uint32_t out = m & ~(mode::kSticky | mode::kSetuid | mode::kSetgid);
  if (m & mode::kSticky) out |= kNfsSticky;
  if (m & mode::kSetuid) out |= kNfsSetuid;
  if (m & mode::kSetgid) out |= kNfsSetgid;
  return out;
}

std::shared_ptr<const AttributesBuilder> ConvertFattr3(const Fattr3& fa) {
  auto b = std::make_shared<AttributesBuilder>();
  b->AddID(fa.Fileid)
      .AddDevice(fa.Fsid)
      .AddMode(ModeFromNfs(fa.Mode, fa.Type3))
      .AddModTime(TimeOf(fa.Mtime))
      .AddAccessTime(TimeOf(fa.Atime))
      .AddChangeTime(TimeOf(fa.Ctime))
      .AddNlink(fa.Nlink)
      .AddUID(std::to_string(fa.Uid))
      .AddGID(std::to_string(fa.Gid))
      .AddSize(fa.Size)
      .AddUsed(RoundUpTo512(fa.Used))
      .AddType(KindOf(fa.Type3));
  return b;
}

const std::shared_ptr<const AttributesBuilder>& ZeroAttributes() {
  // Type 0 is no ftype3, so this record has kind kUnknownType and the irregular mode bit. The
  // pointer is never deleted, which keeps the returned reference valid during process exit.
  static const auto* zero = new std::shared_ptr<const AttributesBuilder>(ConvertFattr3(Fattr3{}));
  return *zero;
}

const std::shared_ptr<const AttributesBuilder>& DirectoryOnlyAttributes() {
  static const auto* dir = [] {
    Fattr3 fa;
    fa.Type3 = NF3DIR;
    return new std::shared_ptr<const AttributesBuilder>(ConvertFattr3(fa));
  }();
  return *dir;
}

}  // namespace xoq::nfs
