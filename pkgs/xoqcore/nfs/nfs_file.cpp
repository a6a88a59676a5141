/*
 * Carries out file-system operations on NFS version 3 entries: a typical method checks the entry's
 * kind, fills an argument record with its handle, passes it to the server object's Call, and turns
 * a failed call or a non-OK status into an error. Look-up and creation build their results through
 * NewFile, which ties an entry to its parent; Remove later needs that parent's handle. The
 * attribute record is swapped atomically: replies refresh it while caching is on, and Attrs asks
 * the server when it is empty or caching is off. Methods that pass this object on need it owned by
 * a shared_ptr.
 */
#include "pkgs/xoqcore/nfs/nfs_file.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/nfs_attrs.h"
#include "pkgs/xoqcore/nfs/nfs_dir_iter.h"
#include "pkgs/xoqcore/nfs/nfs_session.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"
#include "pkgs/xoqcore/nfs/nfs_status.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"

namespace xoq::nfs {
namespace {

// Shared by the whole process and read at the start of each MakeDir, so a change takes effect with
// the next call.
std::atomic<bool> g_mkdir_lookup{true};

// A reply may leave the attributes out. The null returned then empties the stored record when
// passed to UpdateAttributes, so the next Attrs call asks the server.
StoredAttrs FromPostOp(const Post_Op_Attr& attr) {
  return attr.HasAttr ? ConvertFattr3(attr.Attributes) : nullptr;
}

// Decimal id texts as the setter carries them; the low 32 bits are sent.
bool ParseIdText(const std::string& text, uint32_t* out) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // The whole text must be one number within int64_t: "", "12a" and " 12" fail and leave *out
  // untouched. "4294967297" passes and gives 1, "-2" gives 4294967294.
  if (text.empty() || ec != std::errc() || ptr != end) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The protocol's time has unsigned 32-bit seconds, so the value is taken modulo 2^32.
Nfstime3 ToNfsTime(Timespec t) {
  Nfstime3 n;
  n.Seconds = static_cast<uint32_t>(t.sec);
  n.NSeconds = static_cast<uint32_t>(t.nsec);
  return n;
}

}  // namespace

void SetMkdirLookup(bool on) { g_mkdir_lookup.store(on); }

NfsFile::NfsFile(std::string name, Nfs_Fh3 fh, std::shared_ptr<nfs::NfsServer> server,
                 StoredAttrs attrs, std::string path, NfsFilePtr parent)
    : name_(std::move(name)),
      fh_(std::move(fh)),
      server_(std::move(server)),
      fa_(std::move(attrs)),
      path_(std::move(path)),
      parent_(std::move(parent)) {}

Result<NfsFilePtr> NewFile(const std::string& name, Nfs_Fh3 fh,
                           const std::shared_ptr<NfsServer>& server, StoredAttrs attrs,
                           const NfsFilePtr& parent) {
  // Without a parent there is no path to extend, so this is refused before the dereference below.
  if (!parent) return kErrParentNil;
  std::string path;
  const std::string& pp = parent->path_ref();
  path.reserve(pp.size() + 1 + name.size());
  // The separator is added even below a root whose path is empty: "" and "a" give "/a", then "/a"
  // and "b" give "/a/b".
  path.append(pp).append("/").append(name);
  return std::make_shared<NfsFile>(name, std::move(fh), server, std::move(attrs), std::move(path),
                                   parent);
}

FileSystemPtr NfsFile::NfsServer() const { return server_; }

// The copy starts with the record held now; later updates to either object do not reach the other.
NfsFilePtr NfsFile::CopyNamed(const std::string& name) const {
  return std::make_shared<NfsFile>(name, fh_, server_, stored(), path_, parent_);
}

void NfsFile::UpdateAttributes(StoredAttrs attrs) {
  if (!server_->cache_attrs()) return;
  // A record another task stored at the same moment stays.
  StoredAttrs old = fa_.load();
  fa_.compare_exchange_strong(old, std::move(attrs));
}

void NfsFile::UpdateAttributes(const Post_Op_Attr& attr) {
  // Tested here too, so that no record is converted just to be dropped by the overload below.
  if (!server_->cache_attrs()) return;
  UpdateAttributes(FromPostOp(attr));
}

// With caching on, a stored record answers without a call, however old it is. Otherwise GETATTR is
// sent and its result stored, which has no effect while caching is off.
Result<StoredAttrs> NfsFile::Attrs() {
  if (server_->cache_attrs()) {
    StoredAttrs a = stored();
    if (a) return a;
  }
  GETATTRargs args;
  args.Fh = fh_;
  GETATTRres res;
  if (Error err = server_->Call(NFSPROC3_GETATTR, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  StoredAttrs a = ConvertFattr3(res.Attributes);
  UpdateAttributes(a);
  return a;
}

Result<AttributesPtr> NfsFile::Attributes() {
  auto a = Attrs();
  if (!a.ok()) return a.err;
  return AttributesPtr(std::move(a.value));
}

Result<XOQType> NfsFile::KindOrError() {
  auto a = Attrs();
  if (!a.ok()) return a.err;
  return a.value->Type();
}

XOQType NfsFile::Type() {
  auto t = KindOrError();
  return t.ok() ? t.value : kUnknownType;
}

// Copies at most len bytes and adds no terminator; the caller must use the returned count. Name
// "f" with len 8 writes one byte and returns 1.
std::size_t NfsFile::CopyName(char* buf, std::size_t len) const {
  std::size_t n = std::min(len, name_.size());
  std::memcpy(buf, name_.data(), n);
  return n;
}

Result<FilePtr> NfsFile::Lookup(const std::string& name) {
  // The kind is checked before the name, so even "." fails with kErrNotDirectory on a regular
  // file.
  auto kind = KindOrError();
  if (!kind.ok()) return kind.err;
  if (kind.value != XOQType::kDirectory) return kErrNotDirectory;
  if (name == ".") return FilePtr(CopyNamed("."));
  // A root has no parent, so its ".." is a copy of itself, as on a local file system. Otherwise
  // the copy keeps the parent's own path, not one ending in "/..".
  if (name == "..") return FilePtr(parent_ ? parent_->CopyNamed("..") : CopyNamed(".."));
  Diropargs3 args;
  args.Dir = fh_;
  args.Name = name;
  LOOKUPres res;
  if (Error err = server_->Call(NFSPROC3_LOOKUP, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  StoredAttrs attrs = server_->cache_attrs() ? FromPostOp(res.Obj_Attributes) : nullptr;
  // The child holds a strong reference to this directory, which keeps the chain up to the root
  // alive. Parents hold none to their children, so no cycle forms.
  auto self = std::static_pointer_cast<NfsFile>(shared_from_this());
  auto f = NewFile(name, std::move(res.Object), server_, std::move(attrs), self);
  if (!f.ok()) return f.err;
  return FilePtr(std::move(f.value));
}

Result<bool> NfsFile::CheckAccess(XOQFlag flag) {
  uint32_t bits = 0;
  switch (flag) {
    case XOQFlag::kRead:
      bits = ACCESS3_READ;
      break;
    case XOQFlag::kWrite:
      bits = ACCESS3_MODIFY | ACCESS3_EXTEND;
      break;
    case XOQFlag::kReadWrite:
      bits = ACCESS3_READ | ACCESS3_MODIFY | ACCESS3_EXTEND;
      break;
  }
  ACCESS3args args;
  args.Object = fh_;
  args.Access = bits;
  ACCESS3res res;
  if (Error err = server_->Call(NFSPROC3_ACCESS, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  return (res.Access & bits) != 0;
}

// Fields not set in the setter stay unset in the result, which tells the server to leave them
// alone or pick a default. An id text that ParseIdText refuses is left out in the same way.
Sattr3 NfsFile::ToSattr3(const FileAttributesSetter& attrs) {
  Sattr3 s;
  if (attrs.HasMode()) {
    s.SetMode.IsSet = true;
    s.SetMode.Mode = ModeToNfs(attrs.Mode());
  }
  if (attrs.HasUID()) s.SetUid.IsSet = ParseIdText(attrs.UID(), &s.SetUid.Uid);
  if (attrs.HasGID()) s.SetGid.IsSet = ParseIdText(attrs.GID(), &s.SetGid.Gid);
  if (attrs.HasAccessTime()) {
    s.SetAtime.How = SET_TO_CLIENT_TIME;
    s.SetAtime.Atime = ToNfsTime(attrs.AccessTime());
  }
  if (attrs.HasModTime()) {
    s.SetMtime.How = SET_TO_CLIENT_TIME;
    s.SetMtime.Mtime = ToNfsTime(attrs.ModTime());
  }
  // Type() looks at this entry and may cost a GETATTR. In the creating methods this entry is the
  // parent directory, so a size given to them is not sent.
  if (attrs.HasSize() && Type() == XOQType::kRegular) {
    s.SetSize.IsSet = true;
    s.SetSize.Size = attrs.Size();
  }
  return s;
}

// Serves CREATE, MKDIR and SYMLINK alike, and must be called after the status check, since it
// takes the reply as a success.
Result<FilePtr> NfsFile::CreatedEntry(const std::string& name, const CREATEres& res,
                                      bool print_notices_on_stdout) {
  auto self = std::static_pointer_cast<NfsFile>(shared_from_this());
  StoredAttrs attrs;
  if (res.Obj_Attributes.HasAttr) {
    if (server_->cache_attrs()) attrs = ConvertFattr3(res.Obj_Attributes.Attributes);
  } else if (print_notices_on_stdout) {
    Stdout().Write("file has no attributes\n");
  } else {
    debuglog::Log("obj has no attributes");
  }
  if (!res.Obj.HasHandle || res.Obj.Handle.Opaque.empty()) {
    // The server made the entry but did not say which handle it has: learn
    // it by name rather than hand out an entry nothing can be done with.
    if (print_notices_on_stdout) {
      Stdout().Write("post_op_fh has no handle\n");
    } else {
      debuglog::Log("post_op_fh has no handle");
    }
    // The attributes already converted are dropped here; Lookup brings its own with the handle. If
    // it fails, the caller gets that error although the entry exists on the server.
    return Lookup(name);
  }
  auto f = NewFile(name, res.Obj.Handle, server_, std::move(attrs), self);
  if (!f.ok()) {
    debuglog::Logf("Obfuscating original error: {}, with generic FS error: {}\n", f.err,
                   kErrFileSystem);
    return kErrFileSystem;
  }
  return FilePtr(std::move(f.value));
}

Result<FilePtr> NfsFile::MakeDir(const std::string& name, const FileAttributesSetter& attrs) {
  // Relaxed order is enough because the flag guards no other data.
  if (g_mkdir_lookup.load(std::memory_order_relaxed)) return MakeDirLookup(name, attrs);
  return MakeDirPlain(name, attrs);
}

Result<FilePtr> NfsFile::MakeDirLookup(const std::string& name, const FileAttributesSetter& attrs) {
  auto r = MakeDirPlain(name, attrs);
  // A server may check write permission on the parent before it checks whether the name exists.
  // The extra look-up runs just in that case: if "a" exists in a directory closed to writing, the
  // caller gets kErrFileExists; if it does not, the permission error stands.
  if (Is(r.err, kErrPermissionDenied) && Lookup(name).ok()) return kErrFileExists;
  return r;
}

Result<FilePtr> NfsFile::MakeDirPlain(const std::string& name, const FileAttributesSetter& attrs) {
  auto kind = KindOrError();
  if (!kind.ok()) return kind.err;
  if (kind.value != XOQType::kDirectory) return kErrNotDirectory;
  auto self = std::static_pointer_cast<NfsFile>(shared_from_this());
  if (server_->read_only()) {
    auto f = NewFile(name, Nfs_Fh3{}, server_, DirectoryOnlyAttributes(), self);
    // Value and error are both set: the caller gets a placeholder directory entry with an empty
    // handle along with kErrReadOnly, and must test the error rather than the value.
    return Result<FilePtr>(FilePtr(f.value), kErrReadOnly);
  }
  MKDIRargs args;
  args.Where.Dir = fh_;
  args.Where.Name = name;
  args.Attributes = ToSattr3(attrs);
  if (!args.Attributes.SetMode.IsSet) {
    args.Attributes.SetMode.IsSet = true;
    // The default carries no permission bits, so a caller that wants a usable directory has to
    // give a mode.
    args.Attributes.SetMode.Mode = mode::kDir;
  }
  MKDIRres res;
  if (Error err = server_->Call(NFSPROC3_MKDIR, args, &res)) return err;
  // NFS version 3 also sends the parent's attributes with a refusal, so they are taken before the
  // status is examined.
  UpdateAttributes(res.Dir_Wcc.After);
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  return CreatedEntry(name, res, /*print_notices_on_stdout=*/true);
}

Result<FilePtr> NfsFile::Create(const std::string& name, const FileAttributesSetter& attrs) {
  auto kind = KindOrError();
  if (!kind.ok()) return kind.err;
  if (kind.value != XOQType::kDirectory) return kErrNotDirectory;
  if (server_->read_only()) return kErrReadOnly;
  CREATEargs args;
  args.Where.Dir = fh_;
  args.Where.Name = name;
  // GUARDED makes the server refuse a name that exists instead of opening or truncating that file.
  args.How.Mode = GUARDED;
  args.How.Attr = ToSattr3(attrs);
  if (!args.How.Attr.SetMode.IsSet) {
    args.How.Attr.SetMode.IsSet = true;
    args.How.Attr.SetMode.Mode = 0775;
  }
  // A server may give the owner after the mode (ganesha does), and that
  // clears set-id bits; they follow in a call of their own once the file
  // has its owner.
  constexpr uint32_t kSetId = mode::kSetuid | mode::kSetgid;
  const bool set_id = attrs.HasMode() && (attrs.Mode() & kSetId) != 0;
  // For a requested 04755 the file is created with 0755, and the second call below sets the full
  // mode.
  if (set_id) args.How.Attr.SetMode.Mode = ModeToNfs(attrs.Mode() & ~kSetId);
  CREATEres res;
  if (Error err = server_->Call(NFSPROC3_CREATE, args, &res)) return err;
  UpdateAttributes(res.Dir_Wcc.After);
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  Result<FilePtr> f = CreatedEntry(name, res, /*print_notices_on_stdout=*/false);
  if (!f.ok() || !set_id) return f;
  AttributesBuilder whole_mode;
  whole_mode.AddMode(attrs.Mode());
  // The builder holds just the mode, so ids, times and size are not sent again. If this call
  // fails, the error is returned but the new file stays on the server.
  if (Error err = f.value->ChangeAttr(whole_mode)) return err;
  return f;
}

Result<FilePtr> NfsFile::MakeSymLink(const std::string& name, const std::string& target,
                                     const FileAttributesSetter& attrs) {
  auto kind = KindOrError();
  if (!kind.ok()) return kind.err;
  if (kind.value != XOQType::kDirectory) return kErrNotDirectory;
  if (server_->read_only()) return kErrReadOnly;
  SYMLINKargs args;
  args.Where.Dir = fh_;
  args.Where.Name = name;
  args.Attributes = ToSattr3(attrs);
  if (!args.Attributes.SetMode.IsSet) {
    args.Attributes.SetMode.IsSet = true;
    args.Attributes.SetMode.Mode = 0777;
  }
  args.Sym_data = target;
  SYMLINKres res;
  if (Error err = server_->Call(NFSPROC3_SYMLINK, args, &res)) return err;
  UpdateAttributes(res.Dir_Wcc.After);
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  return CreatedEntry(name, res, /*print_notices_on_stdout=*/false);
}

Result<FilePtr> NfsFile::MakeHardLink(const std::string& name, const FilePtr& target) {
  auto kind = KindOrError();
  if (!kind.ok()) return kind.err;
  if (kind.value != XOQType::kDirectory) return kErrNotDirectory;
  if (server_->read_only()) return kErrReadOnly;
  auto* t = dynamic_cast<NfsFile*>(target.get());
  // A target from another file system has no NFS handle to send; this is treated as a programming
  // error, not a run-time failure.
  if (t == nullptr) Panic("MakeHardLink: target is not an NFS entry");
  LINKargs args;
  args.File = t->fh_;
  args.Link.Dir = fh_;
  args.Link.Name = name;
  LINKres res;
  if (Error err = server_->Call(NFSPROC3_LINK, args, &res)) return err;
  UpdateAttributes(res.Linkdir_wcc.After);
  t->UpdateAttributes(res.Post_op_attr);
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  auto self = std::static_pointer_cast<NfsFile>(shared_from_this());
  // Both names lead to one file, so the new entry takes the target's handle and its record, which
  // LINK has just refreshed with the raised link count when caching is on.
  auto f = NewFile(name, t->fh_, server_, t->stored(), self);
  if (!f.ok()) {
    debuglog::Logf("Obfuscating original error: {}, with generic FS error: {}\n", f.err,
                   kErrFileSystem);
    return kErrFileSystem;
  }
  return FilePtr(std::move(f.value));
}

Result<std::string> NfsFile::ReadLink() {
  auto kind = KindOrError();
  if (!kind.ok()) return kind.err;
  if (kind.value != XOQType::kSymlink) return kErrNotSymlink;
  READLINKargs args;
  args.Symlink = fh_;
  READLINKres res;
  if (Error err = server_->Call(NFSPROC3_READLINK, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  SetStored(server_->cache_attrs() ? FromPostOp(res.Sym_Attr) : nullptr);
  return std::move(res.Sym_data);
}

Error NfsFile::Remove() {
  if (!parent_) {
    // NFS removes by parent handle and name, so an entry without a parent cannot be named in the
    // request. This is decided before any call.
    return Errorf("file {} has no parent (did you try to delete root?)", name_);
  }
  auto kind = KindOrError();
  if (!kind.ok()) return kind.err;
  if (server_->read_only()) return kErrReadOnly;
  Diropargs3 args;
  args.Dir = parent_->fh_;
  args.Name = name_;
  REMOVEres res;
  // NFS has separate calls for directories and other entries; their arguments and results have the
  // same layout.
  uint32_t proc = kind.value == XOQType::kDirectory ? NFSPROC3_RMDIR : NFSPROC3_REMOVE;
  if (Error err = server_->Call(proc, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  if (res.Dir_Wcc.After.HasAttr) {
    parent_->UpdateAttributes(res.Dir_Wcc.After);
  } else {
    // The parent's times and link count may have changed, so without fresh attributes its old
    // record is dropped rather than kept.
    parent_->SetStored(nullptr);
  }
  return nullptr;
}

Error NfsFile::ChangeAttr(const FileAttributesSetter& attrs) {
  // Ownership goes first because a change of owner can clear set-id bits, which the mode in the
  // second step puts back. If the first step fails the second is not sent; if the second fails,
  // the new owner stays.
  if (Error err = DoChangeAttr(FileAttributeBuilderOwnership(attrs))) return err;
  return DoChangeAttr(FileAttributeBuilderNoOwnership(attrs));
}

Error NfsFile::DoChangeAttr(const FileAttributesSetter& attrs) {
  // Tested before the empty check, so on a read-only mount even a setter with nothing in it gets
  // kErrReadOnly.
  if (server_->read_only()) return kErrReadOnly;
  if (!AnyAttributesSet(attrs)) return nullptr;
  SETATTR3args args;
  args.Object = fh_;
  args.New_Attributes = ToSattr3(attrs);
  args.Guard.Check = false;
  SETATTR3res res;
  if (Error err = server_->Call(NFSPROC3_SETATTR, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  UpdateAttributes(res.Obj_Wcc.After);
  return nullptr;
}

Result<FileIOSessionPtr> NfsFile::Open(XOQFlag flag) {
  auto kind = KindOrError();
  if (!kind.ok()) return kind.err;
  if (kind.value != XOQType::kRegular) return kErrNotRegular;
  auto self = std::static_pointer_cast<NfsFile>(shared_from_this());
  // Opening sends nothing beyond a possible GETATTR for the kind. A missing permission therefore
  // shows up at the first read or write, not here.
  return FileIOSessionPtr(std::make_shared<NfsFileIOSession>(std::move(self), flag));
}

Result<ReadDirIterPtr> NfsFile::ReadDirectory() {
  auto kind = KindOrError();
  if (!kind.ok()) return kind.err;
  if (kind.value != XOQType::kDirectory) return kErrNotDirectory;
  auto self = std::static_pointer_cast<NfsFile>(shared_from_this());
  return ReadDirIterPtr(std::make_shared<NfsReadDirIter>(std::move(self)));
}

}  // namespace xoq::nfs
