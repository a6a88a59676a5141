/*
 * Packs a directory into the raw bytes of its file handle and rebuilds an entry from them without
 * asking the server. Deflate and InflateBelow bind the compressor to the first server they meet
 * and panic on another; Inflate gets no entry to take a server from, so it uses the bound one and
 * needs one of those calls to have come first. Rebuilt entries carry only the directory type as
 * attributes.
 */
#include "pkgs/xoqcore/nfs/nfs_compressor.h"

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fs/relative_path.h"
#include "pkgs/xoqcore/nfs/nfs_attrs.h"
#include "pkgs/xoqcore/nfs/nfs_file.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"

namespace xoq::nfs {

Result<std::string> NfsDirCompressor::Deflate(const FilePtr& dir) {
  auto* nf = dynamic_cast<NfsFile*>(dir.get());
  if (nf == nullptr) Panic("nfs directory compressor: not an NFS entry");
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!server_) server_ = nf->server();
    if (server_ != nf->server()) Panic("single nfs server is supported");
  }
  return nf->fh().Opaque;
}

Result<FilePtr> NfsDirCompressor::Inflate(const std::string& path, const std::string& value) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // Trailing slashes are already gone: "/a/b//" gives "b", "///" gives "/", and an empty path
  // gives ".".
  std::string name;
  if (p.empty()) {
    name = ".";
  } else if (p == "/") {
    name = "/";
  } else {
    std::size_t slash = p.rfind('/');
    name = std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
  }
  std::shared_ptr<NfsServer> server;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied under the lock because another thread may be binding server_ at this moment.
    server = server_;
  }
  Nfs_Fh3 fh;
  fh.Opaque = value;
  return FilePtr(
      std::make_shared<NfsFile>(name, std::move(fh), server, DirectoryOnlyAttributes(), path, nullptr));
}

Result<FilePtr> NfsDirCompressor::InflateBelow(const FilePtr& base, const std::string& relative_path,
                                               const std::string& value) {
  // Checked before the path is joined, so the result is not built from an unclean relative path.
  if (!IsCleanRelativePath(relative_path)) return kErrInvalidArgument;
  auto* nb = dynamic_cast<NfsFile*>(base.get());
  if (nb == nullptr) Panic("nfs directory compressor: base is not an NFS entry");
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!server_) server_ = nb->server();
    if (server_ != nb->server()) Panic("single nfs server is supported");
  }
  std::size_t slash = relative_path.rfind('/');
  // For base path "/x" and "a/b" the name is "b" and the path "/x/a/b".
  std::string name = slash == std::string::npos ? relative_path : relative_path.substr(slash + 1);
  // As a look-up names its child: the parent's path, "/" and the name.
  std::string path = nb->Path();
  path += '/';
  path += relative_path;
  Nfs_Fh3 fh;
  fh.Opaque = value;
  return FilePtr(std::make_shared<NfsFile>(std::move(name), std::move(fh), nb->server(), DirectoryOnlyAttributes(),
                                           std::move(path), nullptr));
}

}  // namespace xoq::nfs
