// The generators of extraction: one per entry type, each creating the
// object under a given parent directory and name, deciding what to do when
// the name exists (by the strategy and the entry's force flag), giving the
// object its creation-time attributes, and wording its errors.
//
// Generators are shared by all entry tasks and hold no locks: the extract
// operation guarantees that no two tasks work on one destination path at
// once. Creation modes never carry set-id bits (the attribute step sets
// them once the owner is the archived one). A missing parent (a directory
// the archive lacks) never changes what exists: an existing directory is
// used as it is, and a non-directory in its place stays and fails the
// child with "Not a directory".
#ifndef XOQARC_EXTRACT_GENERATORS_H_
#define XOQARC_EXTRACT_GENERATORS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/extract/dir_tree.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/sharded_map.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

enum ExistingFileStrategy : int {
  kOverwrite = 0,
  kKeepOldFiles = 1,
  kSkipOldFiles = 2,
};

// "Not a directory": the path is taken by a symbolic-link placeholder.
extern const Error errPlaceholderPath;
// "Member name contains '..'".
extern const Error errMemberNameContainsDotDot;

// Where an entry goes: its parent directory, its name there and its
// destination path (extract_names.h).
struct Target {
  FilePtr parent;
  std::string name;
  std::string dest;
};

class FileGenerator {
 public:
  virtual ~FileGenerator() = default;
  // Makes the object. made (when given) is set when this call created the
  // object rather than keeping or taking over an existing one.
  virtual Result<FilePtr> Generate(Entry* entry, const Target& at, bool* made) = 0;
  // The error to report about the entry; null stays null.
  virtual Error PrepareError(Entry* entry, const Error& err) = 0;
};

// What the four generators share.
struct baseFileGenerator {  // NOLINT: the record's name
  bool samePermissions = false;
  ExistingFileStrategy existingFileStrategy = kOverwrite;
  // Full paths (parent's path, "/", name) where a placeholder stands.
  ShardedMap<std::string, bool> isPlaceholder;

  // The strategy is overwrite or the entry is forced.
  bool MayReplace(const Entry* entry) const;
  bool IsPlaceholder(const FilePtr& parent, const std::string& name) const;
};

class regularFileGenerator final : public FileGenerator {  // NOLINT: the record's name
 public:
  explicit regularFileGenerator(baseFileGenerator* base) : base_(base) {}
  Result<FilePtr> Generate(Entry* entry, const Target& at, bool* made) override;
  // The same, with the new file opened for writing by the same step where
  // the backend can (session set; null when it could not be opened, which
  // the data step then tries again and reports).
  Result<FilePtr> GenerateForWriting(Entry* entry, const Target& at, bool* made, FileIOSessionPtr* session);
  Error PrepareError(Entry* entry, const Error& err) override;

 private:
  baseFileGenerator* base_;
};

class dirGenerator final : public FileGenerator {  // NOLINT: the record's name
 public:
  dirGenerator(baseFileGenerator* base, DirTree* tree) : base_(base), dirTree_(tree) {}
  Result<FilePtr> Generate(Entry* entry, const Target& at, bool* made) override;
  Error PrepareError(Entry* entry, const Error& err) override;
  bool wasDirCreatedByXoqarc(const std::string& dest) const;

 private:
  Result<FilePtr> generate(Entry* entry, const Target& at, bool* made);
  Result<FilePtr> generateMissingParent(Entry* entry, const Target& at, const FileAttributesSetter& attrs,
                                        bool* made);
  baseFileGenerator* base_;
  DirTree* dirTree_;
};

class SymlinkGenerator final : public FileGenerator {
 public:
  SymlinkGenerator(baseFileGenerator* base, bool same_owner) : base_(base), sameOwner_(same_owner) {}
  Result<FilePtr> Generate(Entry* entry, const Target& at, bool* made) override;
  Error PrepareError(Entry* entry, const Error& err) override;

  // A link to "." at the target's place, for a link whose real target must
  // wait for the end of the run. id: the placeholder's identity (its inode
  // or file id), by which the end of the run knows it is still there.
  Result<FilePtr> GeneratePlaceholder(Entry* entry, const Target& at, uint64_t* id);
  // Replaces the placeholder made earlier by the entry's real link, when
  // the path still holds that very placeholder (a later version of the
  // name replaced it otherwise, and then nothing is done).
  Error GenerateDelayedSymlink(uint64_t placeholder_id, Entry* entry, const Target& at);

 private:
  void attributes(const Entry* entry, class AttributesBuilder& attrs) const;
  baseFileGenerator* base_;
  bool sameOwner_;
};

class hardlinkGenerator final : public FileGenerator {  // NOLINT: the record's name
 public:
  hardlinkGenerator(baseFileGenerator* base, FilePtr dst_dir, DirTree* tree)
      : base_(base), dstDirFile_(std::move(dst_dir)), dirTree_(tree) {}
  Result<FilePtr> Generate(Entry* entry, const Target& at, bool* made) override;
  Error PrepareError(Entry* entry, const Error& err) override;

  // The object at a destination path, found from the deepest directory of
  // the tree on its way, then one look-up per remaining part; every part
  // resolved below the destination, never through a link.
  Result<FilePtr> lookupFile(const std::string& dest);

 private:
  Result<FilePtr> doGenerate(Entry* entry, const Target& at, const FilePtr& target);
  baseFileGenerator* base_;
  FilePtr dstDirFile_;
  DirTree* dirTree_;
};

// The link name of a hard link as it is looked up: the unsafe prefix
// removed (printing the one-time notice), as a destination path.
struct HardLinkTarget {
  std::string rest;  // as the unsafe-prefix rule leaves it
  std::string dest;
  bool dotdot = false;
};
HardLinkTarget GetHardLinkTarget(const std::string& linkname);

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_GENERATORS_H_
