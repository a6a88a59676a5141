#include "pkgs/xoqarc/extract/extract.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "pkgs/xoqarc/extract/file_contents.h"
#include "pkgs/xoqarc/extract/update_attr.h"
#include "pkgs/xoqarc/header_internal.h"
#include "pkgs/xoqarc/operations/unsafe_prefix.h"
#include "pkgs/xoqarc/tar_errors.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/match.h"
#include "pkgs/xoqcore/common/multi_error.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

const Error errEntryPostponed = NewError("Entry has been postponed, ignore for now.");
const Error errCannotBeUsedWith = NewError("cannot be used with");

const Error errUnexpectedEOF = NewError("Unexpected EOF in archive");

namespace {

// An entry whose data is counted as it is taken: the reader ends a member
// cut short by the end of the archive as it ends a whole one, and only the
// count tells them apart.
class countingEntry final : public Entry {  // NOLINT: the record's name
 public:
  explicit countingEntry(Entry* inner) : inner_(inner) {}
  void AddNextDataChunk(ChunkRef chunk) override { inner_->AddNextDataChunk(std::move(chunk)); }
  bool ForceOverwrite() const override { return inner_->ForceOverwrite(); }
  uint64_t GetDataOffset() const override { return inner_->GetDataOffset(); }
  const HeaderPtr& GetHeader() const override { return inner_->GetHeader(); }
  ChunkRef GetNextDataChunk() override {
    ChunkRef c = inner_->GetNextDataChunk();
    if (c) taken_ += static_cast<uint64_t>(c->Length);
    return c;
  }
  bool IsMissingParent() const override { return inner_->IsMissingParent(); }
  void Release() override { inner_->Release(); }
  void SetForceOverwrite(bool v) override { inner_->SetForceOverwrite(v); }
  uint64_t taken() const { return taken_; }

 private:
  Entry* inner_;
  uint64_t taken_ = 0;
};

// Names queued before records are pruned.
constexpr std::size_t kEntryByOffsetQueueCapacity = 1000000;
// Entries one walk task processes in a row: a task and its wake-ups per
// small member cost more than the member's creation. The walk starts a
// batch before any of its entries would wait behind another's data.
constexpr int64_t kWalkBatch = 32;
// The same on a local disk, where a creation costs the CPU rather than a
// round trip: an archive keeps a directory's members together, and with
// batches of 32 a directory of a thousand files had thirty tasks queueing
// for its creation slots, each creation a sleep and a wake-up, and four
// creators spinning on the directory's lock in the kernel. With a
// directory's worth per task, tasks mostly meet other tasks' directories
// only (200k small files, 15 CPUs: CPU 24 s, now 16 s, at the same wall
// time). Over NFS the batches stay short: there the tasks are the calls
// in flight.
constexpr int64_t kLocalWalkBatch = 1000;
// Entries in process at once, per entry task allowed.
constexpr int64_t kInProcessPerTask = 32;
// Postponed links one task makes in a row.
constexpr std::size_t kPostponedPerTask = 64;

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

ExtractSettings SettingsOf(const XoqarcBase& base, bool same_owner, bool same_permissions) {
  ExtractSettings s;
  s.sameOwner = same_owner;
  s.samePermissions = same_permissions;
  s.concurrentChunks = base.ConcurrentChunks;
  return s;
}

}  // namespace

Result<ExistingFileStrategy> getExistingFileStrategy(const extractFlags& flags) {
  struct Option {
    bool set;
    const char* name;
    ExistingFileStrategy strategy;
  };
  const Option options[] = {{flags.Overwrite, "--overwrite", kOverwrite},
                            {flags.KeepOldFiles, "--keep-old-files", kKeepOldFiles},
                            {flags.SkipOldFiles, "--skip-old-files", kSkipOldFiles}};
  const Option* first = nullptr;
  for (const Option& o : options) {
    if (!o.set) continue;
    if (first != nullptr) return Errorf("'{}' {} '{}'", first->name, Wrap(errCannotBeUsedWith), o.name);
    first = &o;
  }
  return first != nullptr ? first->strategy : kOverwrite;
}

Extract::Extract(std::shared_ptr<XoqarcBase> base, std::vector<std::string> paths, std::string dst, bool same_owner,
                 bool same_permissions)
    : base_(std::move(base)),
      paths_(std::move(paths)),
      dstDirPath_(std::move(dst)),
      sameOwner_(same_owner),
      samePermissions_(same_permissions),
      records_(std::make_unique<ExtractRecords>(kEntryByOffsetQueueCapacity)),
      directoryAttributeFinalizer_(NewFileAttributesFinalizer()),
      // Twice the chunks being written: the reader fills the next ones
      // while the last are written, and never holds more.
      chunkPool_(static_cast<std::size_t>(base_->ChunkSize), 2 * base_->ConcurrentChunks),
      shared_(std::make_unique<ExtractShared>(SettingsOf(*base_, same_owner, same_permissions), &chunkPool_,
                                              directoryAttributeFinalizer_.get())) {
  for (auto& s : creationSlots_) s = std::make_unique<Semaphore>(kCreatorsPerDirectory);
}

Extract::~Extract() = default;

void Extract::SetPruneQueueCapacityForTest(std::size_t n) { records_ = std::make_unique<ExtractRecords>(n); }

bool Extract::shouldExtract(const std::string& name) const {
  if (!paths_.empty()) {
    const bool selected = std::any_of(paths_.begin(), paths_.end(), [&](const std::string& p) {
      return name.compare(0, p.size(), p) == 0 || p.compare(0, name.size(), name) == 0;
    });
    if (!selected) return false;
  }
  return !base_->IsExcluded(name);
}

bool Extract::shouldPrint(const std::string& name) const {
  if (paths_.empty()) return true;
  return std::any_of(paths_.begin(), paths_.end(),
                     [&](const std::string& p) { return name.compare(0, p.size(), p) == 0; });
}

FileGenerator* Extract::generatorFor(TypeFlag type) {
  switch (type) {
    case TypeReg: return regularGenerator_.get();
    case TypeDir: return dirGenerator_.get();
    case TypeSymLink: return symlinkGenerator_.get();
    case TypeLink: return hardlinkGenerator_.get();
    default: return nullptr;
  }
}

Error Extract::prepareError(Entry* entry, const Error& err) {
  FileGenerator* g = generatorFor(entry->GetHeader()->Type());
  return g != nullptr ? g->PrepareError(entry, err) : err;
}

Error Extract::Execute() {
  XoqarcBase& b = *base_;
  if (dstDirPath_.empty()) dstDirPath_ = ".";
  Result<ExistingFileStrategy> strategy = getExistingFileStrategy(*GetExtractFlags());
  if (strategy.err) {
    b.SetWriteTryXoqarcHelpMessage();
    return strategy.err;
  }
  existingFileStrategy_ = strategy.value;

  Result<FilePtr> dst = b.Loader().LoadPath(dstDirPath_, kRealpathAll, false);
  if (dst.err) return dst.err;
  Result<FileSystemPtr> fs = b.Loader().GetFilesystem();
  if (fs.err) return fs.err;
  dstDirFile_ = dst.value;
  dirTree_.SetPathPrefix(dstDirFile_->Path());
  fs.value->SetConfigKey(FileSystemConfigKey::kRefreshAttrsAfterWrite, false);
  dirTree_.SetDirCompressor(fs.value->GetDirInflator());
  dirTree_.SetBase(dstDirFile_);

  baseGenerator_.samePermissions = samePermissions_;
  baseGenerator_.existingFileStrategy = existingFileStrategy_;
  regularGenerator_ = std::make_unique<regularFileGenerator>(&baseGenerator_);
  dirGenerator_ = std::make_unique<dirGenerator>(&baseGenerator_, &dirTree_);
  symlinkGenerator_ = std::make_unique<SymlinkGenerator>(&baseGenerator_, sameOwner_);
  hardlinkGenerator_ = std::make_unique<hardlinkGenerator>(&baseGenerator_, dstDirFile_, &dirTree_);

  WalkOptions walk;
  walk.batch = walkBatchForTest_ > 0 ? walkBatchForTest_ : dstDirFile_->NfsServer() ? kWalkBatch : kLocalWalkBatch;
  // Beyond the batches of every task: an archive keeps a directory's
  // members together, and the creations in one directory wait for each
  // other on its lock in the kernel, so the tasks must reach the members
  // of the next directories meanwhile (a few directories of a thousand
  // files). The chunk pool still bounds the data held.
  walk.in_process = std::max<int64_t>(b.EntryProcessConcurrency, 1) * kInProcessPerTask;
  Error walk_err = b.walkArchive(
      b.ArchivePath, [this](Entry* e) { preprocessEntry(e); }, [this](Entry* e) { processEntryHandleErr(e); }, true,
      &chunkPool_, walk);
  if (walk_err) {
    b.SetWriteExitedWithFailureMessage();
    // Members after the failure are missing from the result: a failure of
    // the run, as any member's failure is.
    if (As<ReturnValueError>(walk_err) == nullptr) walk_err = NewReturnValueError(2, walk_err);
  }

  // Links first: a directory's final mode may shut the extraction out of
  // it, and making a link in it changes its time.
  FinishPostponedSymlinks();
  FinishPostponedHardlinks();
  if (!directoryAttributeFinalizer_->Finalize(b.Context())) {
    b.SetWriteExitedWithFailureMessage();
    b.RaiseReturnValue(2);
  }
  return walk_err;
}

void Extract::preprocessEntry(Entry* entry) {
  records_->Queue(entry->GetHeader()->Name(), entry->GetDataOffset());
}

void Extract::processEntryHandleErr(Entry* entry) {
  const std::string name = entry->GetHeader()->Name();
  if (!shouldExtract(name)) {
    entry->Release();
    return;
  }
  Result<FilePtr> r;
  {
    std::shared_lock<std::shared_mutex> lock(records_->PruneLock());
    r = processEntry(entry, name);
  }
  if (r.err) handleExtractionError(entry, r.err);
  // Gives back whatever data the entry still holds; the reader drops the
  // rest of a member nobody writes.
  entry->Release();
  if (Is(r.err, errMemberNameContainsDotDot) || Is(r.err, errEntryPostponed) || Is(r.err, errPlaceholderPath)) {
    return;
  }
  if (base_->Verbose && shouldPrint(name)) Stdout().Write(name + "\n");
}

Result<FilePtr> Extract::processEntry(Entry* entry, const std::string& stored) {
  const HeaderPtr& h = entry->GetHeader();
  MemberPath mp = SplitMemberPath(stored);
  if (mp.dotdot) {
    if (!mp.prefix.empty()) PrintUnsafePrefixMessage(mp.prefix, PrefixKind::kMemberNames);
    return errMemberNameContainsDotDot;
  }
  if (h->Type() == TypeLink) {
    // A hard link to its own name changes nothing. It must not claim the
    // name's version either: processed before the name's earlier member (the
    // entries run in parallel), it would make that member be skipped as an
    // older version and leave the file missing.
    const HardLinkTarget t = GetHardLinkTarget(h->Linkname());
    if (!t.dotdot && t.dest == mp.dest) return Result<FilePtr>{};
  }
  const uint64_t offset = entry->GetDataOffset();
  ExtractRecords::Held held = records_->Acquire(mp.dest);
  ExtractedFile& rec = *held.rec;
  bool loaded = held.loaded && rec.HasVersion;
  if (!rec.HasVersion) {
    // Made now, or by a hard link or a missing parent: no version yet.
    rec.HasVersion = true;
    rec.Offset = offset;
  }
  const bool debug = debuglog::Enabled();

  bool replace = false;
  if (loaded) {
    if (existingFileStrategy_ == kOverwrite) {
      replace = rec.Offset < offset;
    } else {
      handleExtractionError(entry, prepareError(entry, kErrFileExists));
      if (generatorFor(h->Type()) == nullptr && debug) {
        debuglog::Logf("{}: cannot retrieve generator to format the error accordingly to entry type: {}", stored,
                       String(h->Type()));
      }
      replace = offset < rec.Offset;
    }
    if (replace) {
      if (debug) debuglog::Logf("{}: replacing version w offset {} with {}", stored, rec.Offset, offset);
      entry->SetForceOverwrite(true);
      rec.Offset = offset;
    } else if (debug) {
      debuglog::Logf("{}: keeping version w offset {}. Ignoring {}", stored, rec.Offset, offset);
    }
  }

  if (existingFileStrategy_ == kOverwrite && h->Type() == TypeDir) {
    if (std::optional<DirMapElementMin> e = dirTree_.Peek(mp.dest)) {
      if (e->CreatedAsMissingParent || !e->CreatedByXoqarc) {
        entry->SetForceOverwrite(true);
        if (debug) debuglog::Logf("{}@{}: Forcing explicit version over missing parent in overwrite mode", stored, offset);
      } else if (loaded) {
        entry->SetForceOverwrite(replace);
        if (debug) debuglog::Logf("{}@{}: Overwriting set accoring to offset comparison to {}", stored, offset, replace);
      } else {
        entry->SetForceOverwrite(true);
        if (debug) debuglog::Logf("{}@{}: Falling back to uncoditional overwrite", stored, offset);
      }
      loaded = true;
    } else if (debug) {
      debuglog::Logf("{}@{}: Not found in dir map", mp.dest, offset);
    }
  }

  const bool extract = loaded ? entry->ForceOverwrite() : true;
  Result<FilePtr> r;
  if (extract) {
    if (!mp.prefix.empty()) PrintUnsafePrefixMessage(mp.prefix, PrefixKind::kMemberNames);
    r = extractFile(entry, mp.dest, rec, held.loaded);
  }
  rec.Done.store(true);
  return r;
}

Result<FilePtr> Extract::getParent(Entry* entry, const std::string& dest) {
  const std::string dir(DirPart(dest));
  if (dir.empty()) return dstDirFile_;
  if (std::optional<DirMapElement> e = dirTree_.Load(dir)) return e->File;

  // Made from the deepest directory known down, one at a time: each under
  // its own record, taken while this entry holds only its own (so waits
  // only ever go from a deeper path to a shallower one).
  const std::vector<std::string> parts = PathParts(dir);
  std::size_t known = dirTree_.DeepestKnown(parts);
  FilePtr cur = dstDirFile_;
  std::string prefix;
  for (std::size_t i = 0; i < known; ++i) prefix += (i > 0 ? "/" : "") + parts[i];
  if (known > 0) {
    if (std::optional<DirMapElement> e = dirTree_.Load(prefix)) {
      cur = e->File;
    } else {
      known = 0;
      prefix.clear();
    }
  }
  const uint32_t mode = (0777 & ~ProcessUmask()) | mode::kDir;
  // One copy of the header for all the made-up parents (a name may be long).
  HeaderPtr copied;
  for (std::size_t i = known; i < parts.size(); ++i) {
    if (i > 0) prefix.push_back('/');
    prefix += parts[i];
    ExtractRecords::Held held = records_->Acquire(prefix);
    // Made by another task meanwhile?
    if (dirTree_.Peek(prefix)) {
      if (std::optional<DirMapElement> e = dirTree_.Load(prefix)) {
        cur = e->File;
        continue;
      }
    }
    if (!copied) copied = HeaderFromHeader(*entry->GetHeader());
    HeaderEntry parent(std::make_shared<MissingParentHeader>(copied, prefix + "/", mode), entry->GetDataOffset(), true);
    bool made = false;
    Result<FilePtr> d = dirGenerator_->Generate(&parent, Target{cur, parts[i], prefix}, &made);
    if (d.err && !d.value) {
      if (Is(d.err, errPlaceholderPath)) return kErrNotDirectory;
      handleExtractionError(&parent, d.err);
      return kErrNotFound;
    }
    if (made) {
      if (Error err = updateAttr(*shared_, &parent, d.value); err && debuglog::Enabled()) {
        debuglog::Logf("error in updating attributes for {}: {}\n", prefix, ErrorText(err));
      }
    }
    cur = d.value;
  }
  return cur;
}

Result<FilePtr> Extract::extractFile(Entry* entry, const std::string& dest, ExtractedFile& own, bool seen) {
  const TypeFlag type = entry->GetHeader()->Type();
  if (dest.empty() && type != TypeDir) return prepareError(entry, kErrIsDirectory);
  Result<FilePtr> parent = dest.empty() ? Result<FilePtr>(FilePtr()) : getParent(entry, dest);
  if (parent.err) return prepareError(entry, parent.err);

  bool made = false;
  Result<FilePtr> obj;
  FileIOSessionPtr session;
  if (dest.empty()) {
    // The destination itself ("./"): its attributes, under overwrite.
    obj = dstDirFile_;
  } else {
    const std::string name(BasePart(dest));
    {
      // Creations in one directory are serialised by the kernel on the
      // directory's lock, which dozens of tasks would spin on; a few at a
      // time keep the lock busy (one wake-up per creation on the way
      // costs more than the creation on a busy machine) and leave the CPUs
      // to the writes and attribute changes.
      Semaphore& slots = *creationSlots_[std::hash<std::string_view>{}(DirPart(dest)) % kCreationLocks];
      slots.Acquire();
      obj = generateFile(entry, Target{parent.value, name, dest}, own, &made, &session);
      slots.Release();
    }
    // A path that no longer holds our directory is no parent any more. Only
    // a path met before can be in the tree (a record is made for every
    // path the tree holds, before it is stored).
    if (type != TypeDir && seen) dirTree_.Forget(dest);
    if (obj.err) {
      if (debuglog::Enabled() && !Is(obj.err, errEntryPostponed)) {
        debuglog::Logf("error in generating file for {}: {}\n", name, ErrorText(obj.err));
      }
      return obj;
    }
  }
  const bool set_attrs = existingFileStrategy_ == kOverwrite || made;
  if (type == TypeReg) {
    countingEntry counted(entry);
    // The attributes are set before the close, on the open file; a member
    // cut short gets none.
    Error attr_err;
    auto attributes = [&]() -> Error {
      if (counted.taken() != entry->GetHeader()->Size()) return errUnexpectedEOF;
      if (set_attrs) attr_err = updateAttr(*shared_, entry, obj.value);
      return attr_err;
    };
    Error err = extractRegularFileContents(*shared_, &counted, obj.value, std::move(session), attributes);
    if (err) {
      if (debuglog::Enabled()) {
        if (err == attr_err) {
          debuglog::Logf("error in updating attributes for {}: {}\n", entry->GetHeader()->Name(), ErrorText(err));
        } else {
          debuglog::Logf("error in extracting regular file contents for {}: {}\n", entry->GetHeader()->Name(),
                         ErrorText(err));
        }
      }
      return {obj.value, err};
    }
    return obj;
  }
  if (type != TypeSymLink && type != TypeLink && set_attrs) {
    if (Error err = updateAttr(*shared_, entry, obj.value)) {
      if (debuglog::Enabled()) {
        debuglog::Logf("error in updating attributes for {}: {}\n", entry->GetHeader()->Name(), ErrorText(err));
      }
      return {obj.value, err};
    }
  }
  return obj;
}

Result<FilePtr> Extract::generateFile(Entry* entry, const Target& at, ExtractedFile& own, bool* made,
                                      FileIOSessionPtr* session) {
  const HeaderPtr& h = entry->GetHeader();
  switch (h->Type()) {
    case TypeLink: {
      const HardLinkTarget t = GetHardLinkTarget(h->Linkname());
      if (!t.dotdot) {
        // Never waits for the target's record: a target being processed
        // (perhaps waiting for this very entry's record) or not done yet
        // makes the link wait for the end of the run instead.
        ExtractedFilePtr rec = records_->Find(t.dest);
        bool now = false;
        if (rec.get() == &own) {
          now = own.Done.load();
        } else if (rec && rec->Mutex.try_lock()) {
          std::lock_guard<std::mutex> lock(rec->Mutex, std::adopt_lock);
          if (rec->Done.load()) return hardlinkGenerator_->Generate(entry, at, made);
        }
        if (!now) {
          own.Pinned.store(true);
          auto kept = std::make_unique<HeaderEntry>(HeaderFromHeader(*h), entry->GetDataOffset());
          kept->SetForceOverwrite(entry->ForceOverwrite());
          delayedHardlinks_.Append(delayedGenerateHardlinkRequest{std::move(kept), at});
          return errEntryPostponed;
        }
      }
      return hardlinkGenerator_->Generate(entry, at, made);
    }
    case TypeSymLink: {
      if (!IsUnsafeLinkTarget(h->Linkname())) return symlinkGenerator_->Generate(entry, at, made);
      uint64_t id = 0;
      Result<FilePtr> placeholder = symlinkGenerator_->GeneratePlaceholder(entry, at, &id);
      if (placeholder.err) return placeholder;
      own.Pinned.store(true);
      delayedSymlinks_.Append(delayedGenerateSymlinkRequest{
          id, std::make_unique<HeaderEntry>(HeaderFromHeader(*h), entry->GetDataOffset()), at});
      return errEntryPostponed;
    }
    case TypeReg:
      return regularGenerator_->GenerateForWriting(entry, at, made, session);
    default:
      if (FileGenerator* g = generatorFor(h->Type())) return g->Generate(entry, at, made);
      return Errorf("{}: {}", Wrap(ErrEntryTypeNotImplemented), String(h->Type()));
  }
}

void Extract::handleExtractionError(const Entry* entry, const Error& err) {
  if (!err) return;
  const std::string stored = entry->GetHeader()->Name();
  ForEachError(err, [&](const Error& part) {
    if (!part || Is(part, errEntryPostponed)) return;
    const std::string name = Is(part, errMemberNameContainsDotDot) ? stored : TrimTrailingSlashes(stored);
    if (Is(part, ErrEntryTypeNotImplemented)) {
      base_->RaiseReturnValue(2);
      base_->LogError(name, part);
      return;
    }
    if (existingFileStrategy_ == kSkipOldFiles && Is(part, kErrFileExists)) {
      if (base_->Verbose) base_->LogError(name, NewError("skipping existing file"));
      return;
    }
    base_->SetWriteExitedWithFailureMessage();
    base_->LogErrorAndSetReturnValue(name, As<ReturnValueError>(part) ? part : NewReturnValueError(2, part));
  });
}

bool Extract::stillCurrent(const std::string& dest, uint64_t offset) {
  ExtractedFilePtr rec = records_->Find(dest);
  return !rec || rec->Offset == offset;
}

void Extract::reportPostponed(const Entry& entry, const Error& err) {
  // As any failure of a member: the link is missing from the result.
  base_->SetWriteExitedWithFailureMessage();
  base_->LogErrorAndSetReturnValue(entry.GetHeader()->Name(),
                                   As<ReturnValueError>(err) ? err : NewReturnValueError(2, err));
}

namespace {

// Runs fn(i) for every i < n, kPostponedPerTask in a row per pooled task,
// and waits for all.
void ForEachInTasks(std::size_t n, const std::function<void(std::size_t)>& fn) {
  WaitGroup wg;
  for (std::size_t start = 0; start < n; start += kPostponedPerTask) {
    const std::size_t end = std::min(n, start + kPostponedPerTask);
    wg.Add();
    Spawn([&, start, end] {
      for (std::size_t i = start; i < end; ++i) fn(i);
      wg.Done();
    });
  }
  wg.Wait();
}

}  // namespace

void Extract::FinishPostponedSymlinks() {
  std::vector<delayedGenerateSymlinkRequest>& list = delayedSymlinks_.GetList();
  for (const delayedGenerateSymlinkRequest& r : list) {
    const std::string name = r.entry->GetHeader()->Name();
    if (base_->Verbose && shouldPrint(name)) Stdout().Write(name + "\n");
  }
  ForEachInTasks(list.size(), [&](std::size_t i) {
    delayedGenerateSymlinkRequest& r = list[i];
    // A later version of the name won: its object stays.
    if (!stillCurrent(r.at.dest, r.entry->GetDataOffset())) return;
    if (debuglog::Enabled()) {
      debuglog::Logf("going to generate delayed symlink {} -> {}\n", r.at.name, r.entry->GetHeader()->Linkname());
    }
    if (Error err = symlinkGenerator_->GenerateDelayedSymlink(r.placeholder, r.entry.get(), r.at)) {
      reportPostponed(*r.entry, err);
    }
  });
  list.clear();
}

void Extract::FinishPostponedHardlinks() {
  std::vector<delayedGenerateHardlinkRequest>& list = delayedHardlinks_.GetList();
  for (const delayedGenerateHardlinkRequest& r : list) {
    const std::string name = r.entry->GetHeader()->Name();
    if (base_->Verbose && shouldPrint(name)) Stdout().Write(name + "\n");
  }
  ForEachInTasks(list.size(), [&](std::size_t i) {
    delayedGenerateHardlinkRequest& r = list[i];
    if (!stillCurrent(r.at.dest, r.entry->GetDataOffset())) return;
    Result<FilePtr> l = hardlinkGenerator_->Generate(r.entry.get(), r.at, nullptr);
    if (l.err) reportPostponed(*r.entry, l.err);
  });
  list.clear();
}

}  // namespace xoq::xoqarc
