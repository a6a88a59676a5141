// The NFS client's directory compressor: a directory's compact form is its
// file handle.
#ifndef XOQCORE_NFS_NFS_COMPRESSOR_H_
#define XOQCORE_NFS_NFS_COMPRESSOR_H_

#include <memory>
#include <mutex>
#include <string>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::nfs {

class NfsServer;

// Bound to the file system of the first directory it deflates; a directory
// of another NFS file system is a programming error.
class NfsDirCompressor final : public DirCompressor {
 public:
  Result<std::string> Deflate(const FilePtr& dir) override;
  Result<FilePtr> Inflate(const std::string& path, const std::string& value) override;
  // By handle, as Inflate: a handle names the directory itself, so no
  // component is resolved again and a link put on the way is never met.
  // The entry's path is base's path, "/" and relative_path.
  Result<FilePtr> InflateBelow(const FilePtr& base, const std::string& relative_path,
                               const std::string& value) override;

 private:
  std::mutex mu_;
  std::shared_ptr<NfsServer> server_;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_NFS_COMPRESSOR_H_
