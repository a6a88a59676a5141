// The JSON-lines record of one entry and its file-type code.
#ifndef XOQLIST_JSON_H_
#define XOQLIST_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace xoq::xoqlist {

// Fields in the order the encoder writes them, with keys "path", "dirid",
// "fileid", "filetype", "mode", "nlink", "uid", "gid", "size", "atime",
// "mtime", "ctime".
struct Json {
  std::string_view Path;  // the entry's full printed path
  uint64_t Dirid = 0;     // ID of the parent's attributes; 0 without parent
  uint64_t Fileid = 0;
  uint32_t Filetype = 0;  // FileType of the mode word
  uint32_t Mode = 0;      // the mode word AND 0xd001ff
  uint64_t Nlink = 0;
  std::string_view Uid;
  std::string_view Gid;
  uint64_t Size = 0;
  int64_t Atime = 0;  // whole seconds since the epoch
  int64_t Mtime = 0;
  int64_t Ctime = 0;
};

// The mode bits a record keeps: permissions, set-user-id (1<<23),
// set-group-id (1<<22) and sticky (1<<20), in their mode-word positions.
inline constexpr uint32_t kJsonModeMask = 0xd001ff;

// The POSIX file-type code of a mode word's kind bits: 0x8000 regular,
// 0x4000 directory, 0x2000 character device (with or without the device
// bit), 0x6000 block device, 0xA000 symbolic link, 0xC000 socket, 0x1000
// named pipe, 0 for the irregular kind alone.
uint32_t FileType(uint32_t mode);

// Appends the record as compact JSON (no spaces, keys in field order).
void AppendJson(const Json& record, std::string* out);

// Appends s as a JSON string (with its quotes), escaped as a standard
// encoder does by default: \" and \\; \n, \r, \t; every other control
// character and "<", ">", "&", U+2028, U+2029 as \u and four lower-case
// hex digits; each byte that is not valid UTF-8 as \ufffd.
void AppendJsonString(std::string_view s, std::string* out);

}  // namespace xoq::xoqlist

#endif  // XOQLIST_JSON_H_
