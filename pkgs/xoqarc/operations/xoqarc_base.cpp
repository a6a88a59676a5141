/*
 * Holds the state and steps shared by the archive operations. Prepare expands the exclude patterns
 * that IsExcluded later matches against, so it has to run first. walkArchive opens a file or
 * standard input, builds the reader and its pools, runs the walk and maps its error. Failures
 * travel as errors that may carry an exit status, and the status kept in the command context is
 * raised under one mutex.
 */
#include "pkgs/xoqarc/operations/xoqarc_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "pkgs/xoqarc/archive_input.h"
#include "pkgs/xoqarc/contents_processor.h"
#include "pkgs/xoqarc/entry_reader.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/match.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

namespace {

// Raising the status is a read and a write of the context's code; the
// operations raise it from many tasks.
std::mutex g_raise_mu;

// The --exclude-from file: its lines, trimmed, without the empty ones.
Result<std::vector<std::string>> readArgsFromFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NewError(fmt::format("{}: Cannot open: {}", path, std::strerror(errno)));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A read interrupted by a signal has lost nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the reason for the failed read is saved first.
      int e = errno;
      ::close(fd);
      return NewError(fmt::format("{}: Cannot open: {}", path, std::strerror(e)));
    }
    break;
  }
  ::close(fd);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A last line without a newline is still taken: end becomes the text size and start then passes
  // it, which ends the loop. After a final newline one empty line remains, and it is skipped
  // below.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    const char* ws = " \t\r\n\v\f";
    std::size_t b = line.find_first_not_of(ws);
    // Blank lines are dropped here, so they never reach Prepare as empty patterns and do not set
    // EmptyExcludeEncountered.
    if (b != std::string_view::npos) {
      std::size_t e = line.find_last_not_of(ws);
      lines.emplace_back(line.substr(b, e - b + 1));
    }
    start = end + 1;
  }
  return lines;
}

}  // namespace

XoqarcBase::XoqarcBase() : XoqarcBase(NewCommandContext()) {}

// The members are initialized in the order they are declared, ctx_, fsService_, loader_, and each
// later one uses those before it. Keep that order in the class.
XoqarcBase::XoqarcBase(std::shared_ptr<CommandContext> ctx)
    : ctx_(std::move(ctx)),
      fsService_([&] {
        auto s = NewFsService(kXoqarcToolId, ctx_);
        s->SetFetchAttributesAndHandlers(true);
        return s;
      }()),
      loader_(ctx_, fsService_) {}

// The order of the array must match kTuningOptions, because CheckTuningBounds pairs the two by
// index. i must be below 8; it is not checked.
int64_t* XoqarcBase::TuningField(std::size_t i) {
  int64_t* fields[] = {&BatchSize,           &ChunkSize,         &ConcurrentChunks,        &DataBatchConcurrency,
                       &WriteFileConcurrency, &EntryDataChanSize, &EntryProcessConcurrency, &BufferChunkConcurrency};
  return fields[i];
}

Error XoqarcBase::CheckTuningBounds() {
  for (std::size_t i = 0; i < std::size(kTuningOptions); ++i) {
    const TuningOption& o = kTuningOptions[i];
    int64_t v = *TuningField(i);
    if (v < o.min || v > o.max) {
      return NewError(fmt::format("invalid value for flag {}: must be between {} and {}", o.name, o.min, o.max));
    }
  }
  return nullptr;
}

Error XoqarcBase::Prepare() {
  std::vector<std::string> patterns = ExcludePatterns;
  if (!ExcludeFrom.empty()) {
    Result<std::vector<std::string>> lines = readArgsFromFile(ExcludeFrom);
    if (lines.err) return NewReturnValueError(2, lines.err);
    patterns.insert(patterns.end(), lines.value.begin(), lines.value.end());
  }
  // Clearing first keeps a second call from adding the same patterns again.
  ExpandedExcludePatterns.clear();
  for (const std::string& p : patterns) {
    if (p.empty()) {
      EmptyExcludeEncountered = true;
      continue;
    }
    // front and back need a nonempty string, which the check above ensures.
    if (p.front() == '/' || p.back() == '/') continue;
    // For "p" the four forms cover what lies under a top-level p ("p/x"), what lies under a deeper
    // one ("a/p/x"), the deeper p itself ("a/p") and the plain name.
    ExpandedExcludePatterns.push_back(p + "/*");
    ExpandedExcludePatterns.push_back("*/" + p + "/*");
    ExpandedExcludePatterns.push_back("*/" + p);
    ExpandedExcludePatterns.push_back(p);
  }
  return nullptr;
}

bool XoqarcBase::IsExcluded(std::string_view name) const {
  for (const std::string& p : ExpandedExcludePatterns) {
    if (Match(p, name, 0)) return true;
  }
  return false;
}

void XoqarcBase::LogError(std::string_view name, const Error& err) {
  PrintError(fmt::format("xoqarc: {}: {}\n", name, ErrorText(err)));
}

void XoqarcBase::LogErrorAndSetReturnValue(std::string_view name, const Error& err) {
  LogError(name, err);
  // An error without a return value is printed but leaves the status alone, unlike in
  // SetReturnValueFromError.
  if (const auto* rv = As<ReturnValueError>(err)) RaiseReturnValue(rv->GetReturnValue());
}

void XoqarcBase::RaiseReturnValue(int32_t code) {
  // The comparison and the store must be under one lock; otherwise a task raising to 1 could
  // overwrite a 2 stored between its read and its write.
  std::lock_guard<std::mutex> lock(g_raise_mu);
  if (code > ctx_->GetReturnValue()) ctx_->SetReturnValue(code);
}

void XoqarcBase::SetReturnValueFromError(const Error& err) {
  if (!err) return;
  if (const auto* rv = As<ReturnValueError>(err)) {
    RaiseReturnValue(rv->GetReturnValue());
    return;
  }
  // The lock is taken only on this path, since RaiseReturnValue locks the same mutex and
  // std::mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> lock(g_raise_mu);
  if (ctx_->GetReturnValue() == 0) ctx_->SetReturnValue(1);
}

Error XoqarcBase::NotRecoverable(Error cause) {
  SetWriteErrorIsNotRecoverableMessage();
  return NewReturnValueError(2, std::move(cause));
}

Result<std::unique_ptr<ReaderForwardSeeker>> XoqarcBase::getTarFileByArchivePath(const std::string& path,
                                                                                bool read_data) {
  Result<FilePtr> file = loader_.LoadPath(path, kRealpathAll, false);
  if (file.err) {
    // Only a missing file gets the path and status 2 here; other load errors go back unchanged.
    if (Is(file.err, kErrNotFound)) return NotRecoverable(Errorf("{}: Cannot open: {}", path, Wrap(file.err)));
    return file.err;
  }
  Result<std::unique_ptr<ReaderForwardSeeker>> stream = GetReaderForwardSeekerFromFile(
      file.value, Compress, static_cast<std::size_t>(ChunkSize), static_cast<std::size_t>(BufferChunkConcurrency),
      read_data);
  if (stream.err) {
    if (Is(stream.err, kErrCannotOpenPermissionDenied)) {
      return NotRecoverable(Errorf("{}: {}", file.value->Path(), Wrap(stream.err)));
    }
    return stream.err;
  }
  return stream;
}

Error XoqarcBase::walkArchive(const std::string& path, const EntryCallback& archive_order, const EntryCallback& each,
                              bool read_data, ChunkPool* chunks, const WalkOptions& walk) {
  std::unique_ptr<ReaderForwardSeeker> input;
  if (!path.empty()) {
    Result<std::unique_ptr<ReaderForwardSeeker>> opened = getTarFileByArchivePath(path, read_data);
    if (opened.err) return opened.err;
    input = std::move(opened.value);
  } else {
    struct stat st;
    // Anything that is not a pipe is refused, so a regular file redirected to standard input is
    // turned away as well as a terminal.
    if (::fstat(stdinFd_, &st) == 0 && !S_ISFIFO(st.st_mode)) {
      return NotRecoverable(NewError("Refusing to read archive contents from terminal (missing -f option?)"));
    }
    debuglog::Log("No archive path provided, trying to read from stdin");
    fromStdin_ = true;
    Result<std::unique_ptr<ReaderForwardSeeker>> opened =
        GetReaderForwardSeekerFromReaderCloser(NewStdinReadCloser(stdinFd_), Compress);
    if (opened.err) return opened.err;
    input = std::move(opened.value);
  }

  const std::size_t chunk_size = static_cast<std::size_t>(ChunkSize);
  readingFileContentsProcessor reading(chunk_size, chunks);
  skippingFileContentsProcessor skipping;
  // Both processors live on this stack frame and the reader gets a plain pointer to one, so they
  // must outlast the walk.
  fileContentsProcessor* processor = read_data ? static_cast<fileContentsProcessor*>(&reading) : &skipping;
  auto entries = std::make_shared<EntryPool>(static_cast<std::size_t>(EntryDataChanSize));
  SetEntryPool(entries);
  EntryReaderOptions options;
  options.entryDataChanSize = static_cast<std::size_t>(EntryDataChanSize);
  options.chunkSize = chunk_size;
  options.loadedEntries = 100;
  Error err;
  {
    // The inner block destroys the reader before input is closed, because the reader was given raw
    // pointers to input, the processor and the entry pool.
    entryReaderImpl reader(input.get(), processor, chunks, entries.get(), options);
    err = Walk(reader, archive_order, each, EntryProcessConcurrency, walk);
  }
  if (!path.empty()) {
    // A failed close is printed only; the walk's own result remains what the caller gets.
    if (Error close_err = input->Close()) {
      PrintError(fmt::format("xoqarc: IO session close error - {}\n", ErrorText(close_err)));
    }
  } else {
    input->Close();
  }

  // This mapping comes before the standard input one. It yields a return-value error, which the
  // next test leaves as it is, so the hint about compression is added only to errors that carry no
  // status yet.
  if (Is(err, kErrCannotOpenPermissionDenied)) err = NotRecoverable(Errorf("{}: {}", path, Wrap(err)));
  if (err && fromStdin_ && As<ReturnValueError>(err) == nullptr) {
    err = NotRecoverable(Errorf("{}\nArchive may be compressed. Try -z option", Wrap(err)));
  }
  return err;
}

}  // namespace xoq::xoqarc
