#include "pkgs/xoqcore/nfs/nfs_compressor.h"

#include "pkgs/xoqcore/common/exit.h"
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
    server = server_;
  }
  Nfs_Fh3 fh;
  fh.Opaque = value;
  return FilePtr(
      std::make_shared<NfsFile>(name, std::move(fh), server, DirectoryOnlyAttributes(), path, nullptr));
}

}  // namespace xoq::nfs
