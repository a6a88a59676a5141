// The few path texts the copier derives from operands as typed, before any
// of them is resolved: where the copy of a source goes, and whether a
// source holds the destination.
//
// These work on the text alone; no file system is asked.
#ifndef CMD_XOQCLONE_PATH_TEXT_H_
#define CMD_XOQCLONE_PATH_TEXT_H_

#include <string>
#include <string_view>

#include "pkgs/xoqcore/mounts/mount_info.h"

namespace xoq::xoqclone {

// The text before the last "/": "." when there is none, "/" when the only
// "/" is the first character ("a/b" -> "a", "b" -> ".", "/b" -> "/",
// "a/b/" -> "a/b").
std::string TextBeforeLastSlash(std::string_view path);

// The text after the last "/" (the whole path when there is none).
std::string TextAfterLastSlash(std::string_view path);

// The last element of an operand as typed, trailing "/" ignored and
// nothing else cleaned: "a/b/" -> "b", "a/." -> "." (so a source typed as
// "dir/." is copied into the destination itself), "" -> ".", "/" -> "/".
std::string OperandBaseName(std::string_view operand);

// Whether the operand is longer than one character and ends in "/.".
bool EndsInSlashDot(std::string_view operand);

// Whether the cleaned source path is the destination path or one of the
// folders above it, as text: "/a" holds "/a/b" and "/a" itself, not
// "/ab". The export root of an NFS client ("" or ".") holds every path
// inside the export.
bool HoldsPath(std::string_view source, std::string_view destination);

// Whether two mount records denote one file system: both absent (two local
// paths), or both present with the same server address, export and NFS
// version.
bool SameFileSystem(const MountInfoPtr& a, const MountInfoPtr& b);

}  // namespace xoq::xoqclone

#endif  // CMD_XOQCLONE_PATH_TEXT_H_
