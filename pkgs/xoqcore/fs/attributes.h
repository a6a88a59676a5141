// Attribute records that pass through the file-system contract.
//
// FileAttributes is what an entry reports; FileAttributesSetter is a set of
// optional attributes passed in (Create, MakeDir, MakeSymLink, ChangeAttr).
// AttributesBuilder is the one concrete record and implements both.
#ifndef XOQCORE_FS_ATTRIBUTES_H_
#define XOQCORE_FS_ATTRIBUTES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq {

class FileAttributes {
 public:
  virtual ~FileAttributes() = default;
  virtual Timespec AccessTime() const = 0;
  virtual Timespec ChangeTime() const = 0;
  virtual uint64_t Device() const = 0;
  // Owning group as a decimal id text.
  virtual const std::string& GID() const = 0;
  // Inode number or NFS file id.
  virtual uint64_t ID() const = 0;
  // Used space divided by size, in single precision, is below 1; a size of
  // 0 is never sparse.
  virtual bool IsSparse() const = 0;
  virtual Timespec ModTime() const = 0;
  virtual uint32_t Mode() const = 0;
  virtual uint64_t Nlink() const = 0;
  virtual uint64_t Size() const = 0;
  virtual XOQType Type() const = 0;
  // Owner as a decimal id text.
  virtual const std::string& UID() const = 0;
  // Space in use, in bytes.
  virtual uint64_t Used() const = 0;
};

class FileAttributesSetter {
 public:
  virtual ~FileAttributesSetter() = default;
  virtual Timespec AccessTime() const = 0;
  virtual Timespec ChangeTime() const = 0;
  virtual uint64_t Device() const = 0;
  virtual const std::string& GID() const = 0;
  virtual bool HasAccessTime() const = 0;
  virtual bool HasChangeTime() const = 0;
  virtual bool HasGID() const = 0;
  virtual bool HasID() const = 0;
  virtual bool HasModTime() const = 0;
  virtual bool HasMode() const = 0;
  virtual bool HasNlink() const = 0;
  virtual bool HasSize() const = 0;
  virtual bool HasType() const = 0;
  virtual bool HasUID() const = 0;
  virtual bool HasUsed() const = 0;
  virtual uint64_t ID() const = 0;
  virtual bool IsSparse() const = 0;
  virtual Timespec ModTime() const = 0;
  virtual uint32_t Mode() const = 0;
  virtual uint64_t Nlink() const = 0;
  virtual uint64_t Size() const = 0;
  virtual XOQType Type() const = 0;
  virtual const std::string& UID() const = 0;
  virtual uint64_t Used() const = 0;
};

// The concrete record. Each Add sets the value and its flag and returns the
// builder so calls chain; a value read while its flag is false is whatever
// was stored last (zero or empty for a new builder). The device number has
// no flag.
class AttributesBuilder final : public FileAttributes, public FileAttributesSetter {
 public:
  AttributesBuilder& AddID(uint64_t v) { has_id_ = true; id_ = v; return *this; }
  AttributesBuilder& AddDevice(uint64_t v) { device_ = v; return *this; }
  AttributesBuilder& AddMode(uint32_t v) { has_mode_ = true; mode_ = v; return *this; }
  AttributesBuilder& AddModTime(Timespec v) { has_mtime_ = true; mtime_ = v; return *this; }
  AttributesBuilder& AddAccessTime(Timespec v) { has_atime_ = true; atime_ = v; return *this; }
  AttributesBuilder& AddChangeTime(Timespec v) { has_ctime_ = true; ctime_ = v; return *this; }
  AttributesBuilder& AddNlink(uint64_t v) { has_nlink_ = true; nlink_ = v; return *this; }
  AttributesBuilder& AddUID(std::string v) { has_uid_ = true; uid_ = std::move(v); return *this; }
  AttributesBuilder& AddGID(std::string v) { has_gid_ = true; gid_ = std::move(v); return *this; }
  AttributesBuilder& AddType(XOQType v) { has_type_ = true; type_ = v; return *this; }
  AttributesBuilder& AddSize(uint64_t v) { has_size_ = true; size_ = v; return *this; }
  AttributesBuilder& AddUsed(uint64_t v) { has_used_ = true; used_ = v; return *this; }
  // Clear the flag only; the stored text stays.
  AttributesBuilder& RemoveUID() { has_uid_ = false; return *this; }
  AttributesBuilder& RemoveGID() { has_gid_ = false; return *this; }

  Timespec AccessTime() const override { return atime_; }
  Timespec ChangeTime() const override { return ctime_; }
  uint64_t Device() const override { return device_; }
  const std::string& GID() const override { return gid_; }
  bool HasAccessTime() const override { return has_atime_; }
  bool HasChangeTime() const override { return has_ctime_; }
  bool HasGID() const override { return has_gid_; }
  bool HasID() const override { return has_id_; }
  bool HasModTime() const override { return has_mtime_; }
  bool HasMode() const override { return has_mode_; }
  bool HasNlink() const override { return has_nlink_; }
  bool HasSize() const override { return has_size_; }
  bool HasType() const override { return has_type_; }
  bool HasUID() const override { return has_uid_; }
  bool HasUsed() const override { return has_used_; }
  uint64_t ID() const override { return id_; }
  bool IsSparse() const override {
    float used = static_cast<float>(used_);
    float size = static_cast<float>(size_);
    return used / size < 1.0f;  // size 0: inf or NaN, never below 1
  }
  Timespec ModTime() const override { return mtime_; }
  uint32_t Mode() const override { return mode_; }
  uint64_t Nlink() const override { return nlink_; }
  uint64_t Size() const override { return size_; }
  XOQType Type() const override { return type_; }
  const std::string& UID() const override { return uid_; }
  uint64_t Used() const override { return used_; }

 private:
  bool has_id_ = false;
  uint64_t id_ = 0;
  uint64_t device_ = 0;
  bool has_mode_ = false;
  uint32_t mode_ = 0;
  bool has_mtime_ = false;
  Timespec mtime_;
  bool has_atime_ = false;
  Timespec atime_;
  bool has_ctime_ = false;
  Timespec ctime_;
  bool has_nlink_ = false;
  uint64_t nlink_ = 0;
  bool has_uid_ = false;
  std::string uid_;
  bool has_gid_ = false;
  std::string gid_;
  bool has_type_ = false;
  XOQType type_ = XOQType::kRegular;
  bool has_size_ = false;
  uint64_t size_ = 0;
  bool has_used_ = false;
  uint64_t used_ = 0;
};

using AttributesPtr = std::shared_ptr<const FileAttributes>;

// A setter that passes every operation to another one; the two views below
// hide some of its Has tests. The viewed setter must outlive the view.
class ForwardingAttributesSetter : public FileAttributesSetter {
 public:
  explicit ForwardingAttributesSetter(const FileAttributesSetter& inner) : inner_(inner) {}
  Timespec AccessTime() const override { return inner_.AccessTime(); }
  Timespec ChangeTime() const override { return inner_.ChangeTime(); }
  uint64_t Device() const override { return inner_.Device(); }
  const std::string& GID() const override { return inner_.GID(); }
  bool HasAccessTime() const override { return inner_.HasAccessTime(); }
  bool HasChangeTime() const override { return inner_.HasChangeTime(); }
  bool HasGID() const override { return inner_.HasGID(); }
  bool HasID() const override { return inner_.HasID(); }
  bool HasModTime() const override { return inner_.HasModTime(); }
  bool HasMode() const override { return inner_.HasMode(); }
  bool HasNlink() const override { return inner_.HasNlink(); }
  bool HasSize() const override { return inner_.HasSize(); }
  bool HasType() const override { return inner_.HasType(); }
  bool HasUID() const override { return inner_.HasUID(); }
  bool HasUsed() const override { return inner_.HasUsed(); }
  uint64_t ID() const override { return inner_.ID(); }
  bool IsSparse() const override { return inner_.IsSparse(); }
  Timespec ModTime() const override { return inner_.ModTime(); }
  uint32_t Mode() const override { return inner_.Mode(); }
  uint64_t Nlink() const override { return inner_.Nlink(); }
  uint64_t Size() const override { return inner_.Size(); }
  XOQType Type() const override { return inner_.Type(); }
  const std::string& UID() const override { return inner_.UID(); }
  uint64_t Used() const override { return inner_.Used(); }

 protected:
  const FileAttributesSetter& inner_;
};

// A view of another setter that reports only owner and group as present.
class FileAttributeBuilderOwnership final : public ForwardingAttributesSetter {
 public:
  using ForwardingAttributesSetter::ForwardingAttributesSetter;
  bool HasAccessTime() const override { return false; }
  bool HasChangeTime() const override { return false; }
  bool HasID() const override { return false; }
  bool HasModTime() const override { return false; }
  bool HasMode() const override { return false; }
  bool HasNlink() const override { return false; }
  bool HasSize() const override { return false; }
  bool HasType() const override { return false; }
  bool HasUsed() const override { return false; }
};

// A view of another setter that reports everything but owner and group.
class FileAttributeBuilderNoOwnership final : public ForwardingAttributesSetter {
 public:
  using ForwardingAttributesSetter::ForwardingAttributesSetter;
  bool HasGID() const override { return false; }
  bool HasUID() const override { return false; }
};

// True when any Has test of attrs is true (the device has none).
bool AnyAttributesSet(const FileAttributesSetter& attrs);

// A new builder with mode, times, link count, owner, group and size of
// attrs, each marked present; ID, device, type and used bytes stay absent.
std::shared_ptr<AttributesBuilder> CopyAttributes(const FileAttributes& attrs);

// A builder holding the values of attrs, each present where attrs has it
// (the device number is always taken).
AttributesBuilder BuilderFromSetter(const FileAttributesSetter& attrs);

// Ten characters: kind letter and FilePermissionsToString.
std::string FileModeToString(uint32_t mode);
// Nine characters from "rwxrwxrwx" with set-user-id, set-group-id, sticky.
std::string FilePermissionsToString(uint32_t mode);

}  // namespace xoq

#endif  // XOQCORE_FS_ATTRIBUTES_H_
