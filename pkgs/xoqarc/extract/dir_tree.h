// The directories an extraction has made or taken over, so that later
// entries find their parent without looking it up component by component.
//
// Elements are kept compact (the backend's compact value of the directory:
// an NFS file handle, the OS backend's read-only flag) and rebuilt on Load
// as descendants of the destination entry: every later creation, removal,
// link or attribute change through a loaded directory resolves each
// component below the destination without following a link, so a
// directory that a symbolic link replaced since it was stored cannot lead
// outside. Keys are destination paths (extract_names.h) split at "/"; the
// destination itself ("") is never stored.
//
// Safe for many tasks at once; a later Store of a path replaces the element.
#ifndef XOQARC_EXTRACT_DIR_TREE_H_
#define XOQARC_EXTRACT_DIR_TREE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/sync_tree.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

// An element as stored.
struct DirMapElementMin {
  // The entry that stored it was a made-up missing parent.
  bool CreatedAsMissingParent = false;
  // This extraction made the directory, or took it over and set its
  // attributes.
  bool CreatedByXoqarc = false;
  // Deflate of the directory.
  std::string AdditionalInfo;
  // The path no longer holds this directory (a non-directory replaced it):
  // Load and Has no longer find it.
  bool Gone = false;
};

// An element as loaded.
struct DirMapElement {
  FilePtr File;
  bool CreatedAsMissingParent = false;
  bool CreatedByXoqarc = false;
};

class DirTree {
 public:
  DirTree();

  // The destination's path followed by "/" (for messages).
  void SetPathPrefix(const std::string& path) { pathPrefix_ = path + "/"; }
  const std::string& PathPrefix() const { return pathPrefix_; }
  void SetDirCompressor(DirCompressorPtr compressor) { dirCompressor_ = std::move(compressor); }
  // The destination directory every loaded directory descends from.
  void SetBase(FilePtr base) { base_ = std::move(base); }

  // Stores dir's compact value under dest ("" is never stored).
  Error addToTree(const std::string& dest, const FilePtr& dir, bool created_as_missing_parent, bool created_by_us);
  // The element of dest with its directory rebuilt below the destination.
  std::optional<DirMapElement> Load(const std::string& dest);
  // The element of dest without rebuilding the directory.
  std::optional<DirMapElementMin> Peek(const std::string& dest) const;
  // Marks dest as no longer a directory of ours, when it is in the tree.
  void Forget(const std::string& dest);

  // The longest leading run of parts (at most parts.size()) naming a
  // directory of the tree; 0 when the first is none.
  std::size_t DeepestKnown(const std::vector<std::string>& parts) const;

 private:
  Error Store(const std::string& dest, const FilePtr& dir, bool created_as_missing_parent, bool created_by_us);

  SyncTree<std::string, DirMapElementMin> tree_;
  DirCompressorPtr dirCompressor_;
  FilePtr base_;
  std::string pathPrefix_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_DIR_TREE_H_
