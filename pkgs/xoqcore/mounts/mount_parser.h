// The reader of the process's mount table.
//
// GetMountPtr answers the one question the rest of the suite asks of the
// table: which NFS mount, if any, serves an absolute real path. The table is
// read at the first call (and again at the next call only when it could not
// be opened); the records read then never move or change, so callers may key
// caches by their identity.
#ifndef XOQCORE_MOUNTS_MOUNT_PARSER_H_
#define XOQCORE_MOUNTS_MOUNT_PARSER_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/mounts/mount_info.h"

namespace xoq {

// The mount table every parser of the programs reads.
inline constexpr char kProcSelfMounts[] = "/proc/self/mounts";

// Lines longer than this (line feed not counted) are skipped like any other
// line that cannot be parsed.
inline constexpr std::size_t kMaxMountLineLength = 65535;

class MountInfoParserInterface {
 public:
  virtual ~MountInfoParserInterface() = default;
  // The record of the NFS mount that serves path, or null (and no error)
  // when none does (a mount at "/" is never found). Errors: the table
  // cannot be read; path is not absolute ("targetRealpath is required to be
  // an absolute path, got: {}"); two NFS mounts on the way up from path
  // conflict and neither is less specific ("conflicting mounts:\nA\nB").
  // Safe to call from several tasks at once.
  virtual Result<MountInfoPtr> GetMountPtr(const std::string& path) = 0;
};

// A parsed line before it becomes a record.
struct FstabRecordFields {
  std::string Spec;
  std::string File;
  std::string VFsType;
  // Option name to value; a later item of the same name replaces an earlier
  // one; an item without exactly one "=" has an empty value.
  std::map<std::string, std::string, std::less<>> Opts;
};

// Parses one line of the table into a record. Errors: "commented out lines
// are skipped", "too few fields, ...", kErrFsTypeNotSupported (a type other
// than "nfs"/"nfs4", which readers skip silently), "NFS fs_spec field does
// not follow the expected format: {}", "no mode option provided".
Result<MountInfoPtr> ParseMountLine(std::string_view line);

class MountInfoParser : public MountInfoParserInterface {
 public:
  // table_path: "/proc/self/mounts" in every parser the programs build;
  // tests give a file of their own.
  explicit MountInfoParser(std::string table_path = kProcSelfMounts);

  Result<MountInfoPtr> GetMountPtr(const std::string& path) override;

  // The records read so far, in the order of their lines (reads the table
  // when it was not read yet; its error is returned beside them).
  Result<std::vector<MountInfoPtr>> Records();

 private:
  // REQUIRES: mu_ held.
  Error LoadLocked();

  const std::string table_path_;
  std::mutex mu_;  // guards the first reading and the two fields below
  bool loaded_ = false;
  std::vector<MountInfoPtr> records_;
};

std::shared_ptr<MountInfoParserInterface> NewMountInfoParser(std::string table_path = kProcSelfMounts);

}  // namespace xoq

#endif  // XOQCORE_MOUNTS_MOUNT_PARSER_H_
