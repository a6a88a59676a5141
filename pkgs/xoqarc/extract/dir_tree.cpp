/*
 * Keeps an extraction's directories in a tree keyed by path parts, with a compact value for each.
 * Storing deflates a directory with the compressor and Load inflates the value below the base, so
 * both must be set before those calls. Lookups treat an element marked Gone as absent, and a later
 * store under the same path makes it found again.
 */
#include "pkgs/xoqarc/extract/dir_tree.h"

#include "pkgs/xoqarc/extract/extract_names.h"

namespace xoq::xoqarc {

namespace {

// Every stored path begins below the root's key, which no part can equal
// (a part is never empty).
const char kRootKey[] = "";

// "a/b" becomes {"", "a", "b"}.
std::vector<std::string> Key(const std::string& dest) {
  std::vector<std::string> parts{kRootKey};
  for (std::string& p : PathParts(dest)) parts.push_back(std::move(p));
  return parts;
}

}  // namespace

DirTree::DirTree() : tree_(kRootKey) {}

Error DirTree::Store(const std::string& dest, const FilePtr& dir, bool created_as_missing_parent,
                     bool created_by_us) {
  // Deflated before the tree is touched, so a failure leaves an earlier element of dest as it was.
  Result<std::string> info = dirCompressor_->Deflate(dir);
  if (info.err) return info.err;
  DirMapElementMin e;
  e.CreatedAsMissingParent = created_as_missing_parent;
  e.CreatedByXoqarc = created_by_us;
  e.AdditionalInfo = std::move(info.value);
  tree_.Put(Key(dest), std::move(e));
  return nullptr;
}

Error DirTree::addToTree(const std::string& dest, const FilePtr& dir, bool created_as_missing_parent,
                         bool created_by_us) {
  if (dest.empty()) return nullptr;
  // Only the compact value is kept: the entry itself (and attributes it
  // holds) is not, so no copy without attributes is needed.
  return Store(dest, dir, created_as_missing_parent, created_by_us);
}

std::optional<DirMapElementMin> DirTree::Peek(const std::string& dest) const {
  if (dest.empty()) return std::nullopt;
  std::shared_ptr<const DirMapElementMin> e = tree_.GetShared(Key(dest));
  if (!e || e->Gone) return std::nullopt;
  return *e;
}

std::optional<DirMapElement> DirTree::Load(const std::string& dest) {
  std::shared_ptr<const DirMapElementMin> e = dest.empty() ? nullptr : tree_.GetShared(Key(dest));
  if (!e || e->Gone) return std::nullopt;
  Result<FilePtr> dir = dirCompressor_->InflateBelow(base_, dest, e->AdditionalInfo);
  // A directory that cannot be rebuilt counts as unknown; the caller sees no error.
  if (dir.err) return std::nullopt;
  return DirMapElement{std::move(dir.value), e->CreatedAsMissingParent, e->CreatedByXoqarc};
}

void DirTree::Forget(const std::string& dest) {
  if (dest.empty()) return;
  std::vector<std::string> key = Key(dest);
  std::shared_ptr<const DirMapElementMin> e = tree_.GetShared(key);
  if (!e || e->Gone) return;
  // Put only over an element that is present, so forgetting a path never stored adds nothing to
  // the tree.
  DirMapElementMin gone;
  gone.Gone = true;
  tree_.Put(key, std::move(gone));
}

std::size_t DirTree::DeepestKnown(const std::vector<std::string>& parts) const {
  std::vector<std::string> key{kRootKey};
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    key.push_back(parts[i]);
    std::shared_ptr<const DirMapElementMin> e = tree_.GetShared(key);
    // The run must be unbroken from the top: with "a" and "a/b" stored, {a, b, c} gives 2 and {b,
    // a} gives 0.
    if (!e || e->Gone) break;
    deepest = i + 1;
  }
  return deepest;
}

}  // namespace xoq::xoqarc
