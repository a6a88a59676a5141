// Small value types of the file-system contract.
#ifndef XOQCORE_FS_FILE_TYPES_H_
#define XOQCORE_FS_FILE_TYPES_H_

#include <cstdint>
#include <string>

namespace xoq {

// Kind of an entry.
enum class XOQType : uint8_t {
  kRegular = 0,
  kDirectory = 1,
  kBlock = 2,
  kCharacter = 3,
  kSymlink = 4,
  kSocket = 5,
  kNamedPipe = 6,
};

// "regular file", "directory", "block", "character", "symbolic link",
// "socket", "named pipe"; "unknown file type" for any other value.
std::string String(XOQType t);
// True for block and character devices, sockets and named pipes.
bool IsSpecial(XOQType t);

// Access mode of Open and CheckAccess; the values are the OS's O_RDONLY,
// O_WRONLY and O_RDWR.
enum class XOQFlag : int {
  kRead = 0,
  kWrite = 1,
  kReadWrite = 2,
};

// The 32-bit mode word: nine permission bits plus the bits below.
namespace mode {
inline constexpr uint32_t kPermMask = 0777;
inline constexpr uint32_t kIrregular = 1u << 19;
inline constexpr uint32_t kSticky = 1u << 20;
inline constexpr uint32_t kCharDevice = 1u << 21;
inline constexpr uint32_t kSetgid = 1u << 22;
inline constexpr uint32_t kSetuid = 1u << 23;
inline constexpr uint32_t kSocket = 1u << 24;
inline constexpr uint32_t kNamedPipe = 1u << 25;
inline constexpr uint32_t kDevice = 1u << 26;
inline constexpr uint32_t kSymlink = 1u << 27;
inline constexpr uint32_t kDir = 1u << 31;
// Every kind bit; a regular file has none of them.
inline constexpr uint32_t kTypeMask = 0x8F280000u;
}  // namespace mode

// A point in time: seconds and nanoseconds since the epoch (UTC); displays
// convert to local time.
struct Timespec {
  int64_t sec = 0;
  int64_t nsec = 0;
  constexpr auto operator<=>(const Timespec&) const = default;
};

// Limits a file system reports; byte counts.
struct FileSystemLimits {
  uint64_t MaxReadChunkSize = 0;
  uint64_t MaxWriteChunkSize = 0;
  uint64_t MaxFileSize = 0;
};

// Switches a program sets on a file system (SetConfigKey).
enum class FileSystemConfigKey : uint64_t {
  // Refresh an open file's cached attributes after each write (OS backend).
  kRefreshAttrsAfterWrite = 1,
  // Directory creation reports an existing name as "File exists" even where
  // the server answers with a permission failure (NFS client).
  kMkdirExistsOverPermission = 2,
  // Keep attributes read by look-ups and listings on the entries.
  kCacheAttributes = 3,
};

}  // namespace xoq

#endif  // XOQCORE_FS_FILE_TYPES_H_
