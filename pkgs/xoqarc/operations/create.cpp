/*
 * Builds a tar archive from the given paths. Execute checks the arguments, gets the writer and
 * starts the file batcher; addToArchive then loads a path and walks it if it is a directory, and
 * processBatch turns the files found into headers and queued data. Walker tasks share
 * processedFiles, where the first name of a file claims its identity and later names wait for the
 * outcome before they become hard links to it. When the paths are done, Execute finishes the
 * batcher and ends the archive.
 */
#include "pkgs/xoqarc/operations/create.h"

#include <fmt/format.h>

#include "pkgs/xoqarc/header_from_file.h"
#include "pkgs/xoqarc/operations/unsafe_prefix.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/scope_exit.h"
#include "pkgs/xoqcore/fs/cached_file_decorator.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/walk/walker.h"

namespace xoq::xoqarc {

// The server pointer is part of the identity because device and file numbers can repeat on
// different servers.
Result<fileUniqueID> GetFileUniqueID(File& file) {
  Result<AttributesPtr> attrs = file.Attributes();
  if (attrs.err) return attrs.err;
  fileUniqueID id;
  id.fileID = attrs.value->ID();
  id.fileDevice = attrs.value->Device();
  id.server = file.NfsServer().get();
  return id;
}

void processedFileValue::Complete(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = ok ? kEnqueued : kFailed;
  cv_.notify_all();
}

// Returns at once if Complete has already run. False means the first occurrence did not reach the
// queue, so the caller must try to claim the identity again.
bool processedFileValue::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return state_ != kPending; });
  return state_ == kEnqueued;
}

// Later initializers read base_ and not base, which is empty after the move, so base_ must stay
// declared ahead of them. The same semaphore goes to the chunk copier here and to the file batcher
// in Execute, so both draw on one limit.
Create::Create(std::shared_ptr<XoqarcBase> base, std::vector<std::string> paths_in, std::string dst_dir,
               std::shared_ptr<createFlags> flags)
    : base_(std::move(base)),
      flags_(std::move(flags)),
      paths(std::move(paths_in)),
      dstDir(std::move(dst_dir)),
      totalChunkThrottle(std::make_shared<Semaphore>(base_->ConcurrentChunks)),
      totalChunkLimit(base_->ConcurrentChunks),
      chunkCopier(std::make_shared<ChunkCopier>(static_cast<std::size_t>(base_->ChunkSize), totalChunkThrottle)) {}

// The last flag visited wins: format ustar followed by posix gives POSIX. With neither flag the
// result is POSIX, and a format such as abc fails with "abc: Invalid archive format".
Result<TarFormat> Create::getTarFormat() const {
  std::string chosen;
  bool given = false;
  if (flags_ && flags_->registeredOn) {
    flags_->registeredOn->VisitGiven([&](const cmdline::Flag& f) {
      if (f.name == "format") {
        chosen = flags_->Format;
        given = true;
      } else if (f.name == "posix") {
        chosen = "posix";
        given = true;
      }
    });
  }
  if (!given) return TarFormat::kPOSIX;
  if (chosen == "pax" || chosen == "posix") return TarFormat::kPOSIX;
  if (chosen == "ustar") return TarFormat::kUstar;
  return NewError(fmt::format("{}: Invalid archive format", chosen));
}

// Both argument checks come before getTarWriter, so a usage mistake ends with 2 before a writer is
// asked for. A path that fails later does not stop the remaining ones.
Error Create::Execute() {
  CommandContext& ctx = base_->Context();
  if (paths.empty()) {
    ctx.SetReturnValue(2);
    base_->SetWriteTryXoqarcHelpMessage();
    return NewError("Cowardly refusing to create an empty archive");
  }
  Result<TarFormat> format = getTarFormat();
  if (format.err) {
    ctx.SetReturnValue(2);
    base_->SetWriteTryXoqarcHelpMessage();
    return format.err;
  }
  headerFactory = HeaderSerializerFactoryFromFormat(format.value);

  if (Error err = getTarWriter()) {
    if (ctx.GetReturnValue() == 0) ctx.SetReturnValue(2);
    base_->SetWriteErrorIsNotRecoverableMessage();
    return err;
  }

  FinalizeRequestFunc printer;
  if (base_->Verbose) {
    if (outputToStdout) {
      printer = [](const std::string& path) { Stderr().Write(path + "\n"); };
    } else {
      printer = [](const std::string& path) { Stdout().Write(path + "\n"); };
    }
  }
  BatcherErrorHandler handler = [this](const Error& err) {
    base_->SetReturnValueFromError(err);
    if (const auto* rv = As<ReturnValueError>(err); rv != nullptr && rv->GetReturnValue() == 2) {
      base_->SetWriteExitedWithFailureMessage();
    }
    PrintError(fmt::format("xoqarc: {}\n", ErrorText(err)));
  };
  fileBatcher = NewFileBatcher(tarWriter, printer, handler, totalChunkThrottle, base_->WriteFileConcurrency,
                               base_->DataBatchConcurrency, base_->ChunkSize);
  fileBatcher->StartLoops();
  moreThanOnePath = paths.size() > 1;

  for (const std::string& path : paths) {
    if (Error err = addToArchive(path)) {
      ctx.SetReturnValue(2);
      PrintError(fmt::format("xoqarc: {}\n", ErrorText(err)));
    }
  }

  // The batcher writes to the same tarWriter, so it must be finished before the two 512-byte zero
  // blocks that mark the end of a tar archive; a member behind them would be ignored by readers.
  fileBatcher->Finish();
  Error result;
  static const char kEndBlocks[1024] = {};
  Result<std::size_t> w = tarWriter->Write(kEndBlocks, sizeof kEndBlocks);
  if (w.err) result = w.err;

  if (Error err = tarWriter->Close(); err && !result) {
    result = Errorf("error closing archive: {}\n", Wrap(err));
    base_->RaiseReturnValue(1);
  }
  return result;
}

// Puts the path under dstDir and keeps the removed start in prefix, which getPathToPrint puts
// back. With dstDir /src/, the path ./a/b gives prefix ./ and the result /src/a/b.
std::string Create::resolvePath(const std::string& path) {
  std::string rest = path;
  if (rest.rfind("./", 0) == 0) {
    prefix = "./";
    rest = rest.substr(2);
  } else if (!rest.empty() && rest.front() == '/') {
    prefix = "/";
    rest = rest.substr(1);
  }
  std::string dir = dstDir;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/" + rest;
}

Error Create::addToArchive(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!dstDir.empty()) path = resolvePath(path);

  PathLoader& loader = base_->Loader();
  Result<FilePtr> root = loader.LoadPath(path, kRealpathAllButLastAlways, true);
  if (root.err) {
    if (Is(root.err, kErrNotFound)) {
      base_->SetWriteExitedWithFailureMessage();
      return NewError(fmt::format("{}: Cannot stat: No such file or directory", path));
    }
    return root.err;
  }
  ScopeExit release([&] { loader.Release(path); });
  Result<FileSystemPtr> fs = loader.GetFilesystem();
  if (fs.err) return fs.err;
  // The insert succeeds the first time only, so a filesystem shared by several paths is configured
  // once.
  if (isConfiguredByFs.insert(fs.value.get()).second) {
    fs.value->SetConfigKey(FileSystemConfigKey::kCacheAttributes, !base_->DisableAttributesCachingOnCreate);
  }

  processBatch(FileBatch{root.value});

  if (root.value->Type() == XOQType::kDirectory) {
    std::unique_ptr<WalkerBuilder> walker = NewWalkerBuilder(
        base_->Context(), [this](const FilePtr& dir) { return shouldInclude(dir); },
        [this](const FileBatch& batch) { processBatch(batch); }, nullptr, kWalkerStrategyIterators);
    walker->SetCompleteDirErrorHandler([this](const Error& err, const std::string& p) {
      return onDirectoryError(err, p);
    });
    walker->SetProcessBatchErrorHandler([this](const std::vector<Error>& errors) { onEntryErrors(errors); });
    // On a local disk each batch is laid out by the task reading its
    // directory, while the directory is open: its files open relative to
    // it, without the hand-over to a batch task, and a directory's reader
    // holds one batch at a time (half the peak memory on small files).
    // Over NFS the batch tasks are the reads in flight.
    if (root.value->NfsServer() == nullptr) walker->SetProcessBatchesOnReader(true);
    if (Error err = walker->Walk(root.value)) {
      return NewError(fmt::format("error getting root file for a path: {}: {}", path, ErrorText(err)));
    }
  }
  return nullptr;
}

bool Create::onDirectoryError(const Error&, const std::string&) {
  // Without this the walk reports the directory and still ends without an
  // error, and the run would end 0 with the directory missing.
  base_->RaiseReturnValue(2);
  base_->SetWriteExitedWithFailureMessage();
  return true;
}

void Create::onEntryErrors(const std::vector<Error>& errors) {
  for (const Error& e : errors) {
    base_->RaiseReturnValue(2);
    base_->SetWriteExitedWithFailureMessage();
    PrintError(fmt::format("xoqarc: {}\n", ErrorText(e)));
  }
}

// The return value is raised first, so a silenced failure still counts. The text is tested before
// the exchange, so other failures leave the flag alone; the exchange lets one of several tasks
// print the first "out of" message and drops later ones.
void Create::reportEntryFailure(const Error& err) {
  base_->RaiseReturnValue(2);
  const std::string text = ErrorText(err);
  if (text.find("out of") != std::string::npos && headerFieldTooLongEncountered.exchange(true)) return;
  PrintError(fmt::format("xoqarc: {}\n", text));
}

// Queue first, complete second: a woken waiter goes on to queue its hard link, which must come
// behind the member it points to, since extraction links to a file that already exists.
void Create::flushPending(pendingFiles& pending) {
  fileBatcher->EnqueueFiles(pending.files);
  for (const ProcessedFilePtr& r : pending.records) r->Complete(true);
  pending.records.clear();
}

// A failing file is reported and the loop goes on to the flush, so the records of the files that
// succeeded do not stay pending.
void Create::processBatch(const FileBatch& batch) {
  // The batch's files are queued together, in order: one hand-over to the
  // writer per batch rather than per file.
  pendingFiles pending;
  pending.files.reserve(batch.size());
  for (const FilePtr& f : batch) {
    FilePtr file = f;
    // An entry's attributes are asked for more than once, in shouldInclude and again in
    // PrepareHeader. With caching off on the filesystem, this wrapper is loaded once for this
    // entry alone.
    if (base_->DisableAttributesCachingOnCreate) {
      auto cached = std::make_shared<CachedFileDecorator>();
      cached->Inner = f;
      cached->Reload();
      file = std::move(cached);
    }
    if (Error err = processFile(file, pending)) reportEntryFailure(err);
  }
  flushPending(pending);
}

// Serves both as the walker's directory filter and as the first step of processFile. A file whose
// identity cannot be read is left out with return value 2, and the run goes on.
bool Create::shouldInclude(const FilePtr& file) {
  if (base_->EmptyExcludeEncountered) return false;
  if (base_->Context().IsSpecialDir(*file)) return false;
  Result<fileUniqueID> id = GetFileUniqueID(*file);
  if (id.err) {
    PrintError(fmt::format("xoqarc: {}\n", ErrorText(id.err)));
    base_->RaiseReturnValue(2);
    base_->SetWriteExitedWithFailureMessage();
    return false;
  }
  if (archiveUniqueID && id.value == *archiveUniqueID) {
    base_->LogError(getPathToPrint(*file), NewError("file is the archive; not dumped"));
    return false;
  }
  // Without patterns the entry's path (built from its parents) is not needed.
  if (base_->ExpandedExcludePatterns.empty()) return true;
  return !base_->IsExcluded(file->Path());
}

// With dstDir /src and prefix ./, the directory /src/a becomes a, then a/, then ./a/. The closing
// slash belongs to the start that is compared, so /srcx/a does not match and keeps its full path.
std::string Create::getPathToPrint(File& file) {
  std::string p = base_->Context().GetPathToPrintForProcessedPath(file.Path());
  if (!dstDir.empty()) {
    std::string dir = dstDir;
    if (dir.back() == '/') dir.pop_back();
    dir.push_back('/');
    if (p.rfind(dir, 0) == 0) p.erase(0, dir.size());
  }
  if (file.Type() == XOQType::kDirectory) {
    if (p.empty() || p.back() != '/') p.push_back('/');
  } else if (!p.empty() && p.back() == '/') {
    p.pop_back();
  }
  if (prefix.empty()) return p;
  return prefix + p;
}

// Null means queued or deliberately left out. Once PrepareHeader has claimed an identity, a
// failure must settle it through fail_record, and success moves the record to pending for
// flushPending to complete.
Error Create::processFile(const FilePtr& file, pendingFiles& pending) {
  if (!shouldInclude(file)) return nullptr;
  const XOQType type = file->Type();
  if (IsSpecial(type)) return NewError(fmt::format("special files ({}) are not supported", String(type)));

  const std::string print_path = getPathToPrint(*file);
  const UnsafePrefixSplit split = GetPathWithoutUnsafePrefixes(print_path);
  if (!split.prefix.empty()) PrintUnsafePrefixMessage(split.prefix, PrefixKind::kMemberNames);

  ProcessedFilePtr record;
  Result<std::unique_ptr<HeaderSerializer>> serializer = PrepareHeader(file, split.rest, split.prefix, &record, &pending);
  // A first occurrence that does not reach the queue gives its identity
  // back: a name waiting for it must not become a link to a member that is
  // not in the archive.
  auto fail_record = [&] {
    if (!record) return;
    // Erase comes before Complete: a woken waiter calls PutIfAbsent again and must not find this
    // failed record.
    processedFiles.Erase(record->id);
    record->Complete(false);
    record.reset();
  };
  if (serializer.err) {
    base_->SetWriteExitedWithFailureMessage();
    fail_record();
    return serializer.err;
  }

  // A file that cannot be opened is left out, with no hard-link record:
  // written as a header over zeros, an extraction would replace good data
  // with zeros without a word.
  const uint64_t size = serializer.value->GetFileSize();
  FileIOSessionPtr session;
  // Directories, symbolic links, empty files and names just turned into hard links have size 0 and
  // are not opened.
  if (size > 0) {
    Result<FileIOSessionPtr> opened = file->Open(XOQFlag::kRead);
    if (opened.err) {
      base_->SetWriteExitedWithFailureMessage();
      fail_record();
      return Errorf("{}: {}", print_path, Wrap(CheckReadPermissionError(opened.err)));
    }
    session = std::move(opened.value);
  }
  if (size <= kInlineReadLimit) {
    // Laid out whole here, on one of the many walker tasks: the writer's
    // one files task then only passes the run on.
    PreparedEntries& run = currentRun(pending);
    if (session) {
      run.AddSmallFile(*serializer.value, *file, *session, print_path);
    } else {
      run.AddEntry(*serializer.value, print_path);
    }
  } else {
    pending.files.push_back(EnqueuedFile{file, std::move(serializer.value), print_path, PreparedSource{session}, nullptr});
  }
  if (record) pending.records.push_back(std::move(record));
  return nullptr;
}

// Neighbouring small entries share one queue item, and a large file ends the run so that order is
// kept: small, small, large, small gives a run of two, the large file and a new run.
PreparedEntries& Create::currentRun(pendingFiles& pending) {
  if (pending.files.empty() || !pending.files.back().entries) {
    pending.files.push_back(EnqueuedFile{nullptr, nullptr, {}, {}, fileBatcher->NewPreparedEntries()});
  }
  return *pending.files.back().entries;
}

Result<std::unique_ptr<HeaderSerializer>> Create::PrepareHeader(const FilePtr& file, const std::string& member_name,
                                                                const std::string& removed_prefix,
                                                                ProcessedFilePtr* record, pendingFiles* pending) {
  Result<std::shared_ptr<headerInternal>> header = HeaderFromFile(file, member_name, base_->Numeric);
  if (header.err) return Errorf("{}: {}", member_name, Wrap(header.err));
  Result<AttributesPtr> attrs = file->Attributes();
  if (attrs.err) return Errorf("{}: {}", member_name, Wrap(attrs.err));

  // A single path meets a file with one link just once, so the shared map is skipped. With several
  // paths even such a file can come up twice, as in d and d/f.
  if (attrs.value->Type() != XOQType::kDirectory && (moreThanOnePath || attrs.value->Nlink() > 1)) {
    Result<fileUniqueID> id = GetFileUniqueID(*file);
    if (id.err) return id.err;
    for (;;) {
      auto mine = std::make_shared<processedFileValue>(member_name, removed_prefix, id.value);
      ProcessedFilePtr found = processedFiles.PutIfAbsent(id.value, mine);
      if (found == mine) {
        *record = std::move(mine);
        break;
      }
      // The record waited for may belong to this very batch, as when d/a and d/b are the same
      // file, and it is completed by flushPending; without the flush the wait would not end. Two
      // tasks could also wait for each other.
      if (pending != nullptr) flushPending(*pending);
      // The first occurrence failed: its record is gone; try again.
      if (!found->Wait()) continue;
      // If d/a claimed the identity, d/b is written with link name d/a and size 0, so processFile
      // adds it without data.
      header.value->MakeLink(found->linkpath);
      if (!found->unsafePrefix.empty()) PrintUnsafePrefixMessage(found->unsafePrefix, PrefixKind::kHardLinkTargets);
      break;
    }
  }

  // The header was made for this entry alone: its texts move into the
  // serializer instead of being copied.
  std::unique_ptr<HeaderSerializer> s = headerFactory->CreateHeaderSerializer(std::move(*header.value));
  if (Error err = s->Prepare()) return err;
  return s;
}

}  // namespace xoq::xoqarc
