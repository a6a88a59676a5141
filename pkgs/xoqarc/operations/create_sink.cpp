// The sink of the create operation: the archive file (-f) written in
// concurrent chunks, or standard output, with -z a parallel compressor over
// either.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkgs/xoqarc/async_error.h"
#include "pkgs/xoqarc/gzip_writer.h"
#include "pkgs/xoqarc/operations/create.h"
#include "pkgs/xoqarc/writer_at_async.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

namespace {

// Standard output as the archive. A full disk or a file-size limit behind
// a redirect ends the process as it does for an archive file; any other
// failure is kept and given again by every later write.
class fdWriteCloser final : public WriteCloser {  // NOLINT: the record's name
 public:
  explicit fdWriteCloser(int fd) : fd_(fd) {}

  Result<std::size_t> Write(const char* buf, std::size_t len) override {
    if (Error recorded = err_.Get()) return {0, recorded};
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd_, buf + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Error err = NewPathError("write", "standard output", n < 0 ? errno : EIO);
        const Error decoded = DecodeError(err);
        if (IsUnrecoverable(decoded)) err = Errorf("{}", Wrap(decoded));
        SetAsyncErr(err_, err);
        return {done, err_.Get()};
      }
      done += static_cast<std::size_t>(n);
    }
    return len;
  }
  Error Close() override { return nullptr; }

 private:
  int fd_;
  AsyncErrorSlot err_;
};

// The compressor as a write-closer; closing it flushes the compressed rest
// into the sink under it (which it does not close).
class gzipWriteCloser final : public WriteCloser {  // NOLINT: the record's name
 public:
  explicit gzipWriteCloser(std::shared_ptr<Writer> sink) : gz_(std::move(sink)) {}
  Result<std::size_t> Write(const char* buf, std::size_t len) override { return gz_.Write(buf, len); }
  Error Close() override { return gz_.Close(); }

 private:
  GzipWriter gz_;
};

}  // namespace

Error Create::getTarWriter() {
  Error err = base_->ArchivePath.empty() ? getArchiveStdoutWriter() : getArchiveFileWriter(base_->ArchivePath);
  if (err) return err;
  if (base_->Compress) {
    auto gz = std::make_shared<gzipWriteCloser>(tarWriter);
    tarWriter = std::make_shared<WriterMultipleCloser>(gz, std::vector<std::shared_ptr<Closer>>{tarWriter});
  }
  return nullptr;
}

Error Create::getArchiveFileWriter(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Result<FilePtr> dir_file = base_->Loader().LoadPath(dir, kRealpathAll, true);
  if (dir_file.err) {
    base_->Context().SetReturnValue(1);
    return dir_file.err;
  }
  if (Result<FileSystemPtr> fs = base_->Loader().GetFilesystem(); !fs.err && fs.value->GetType() == kNFS) {
    chunkCopier->SetMaxThreads(kMaxChunkWriteThreadsNfs);
  }
  if (Error err = openArchiveFile(dir_file.value, name)) {
    return Errorf("{}: {}", path, Wrap(CheckReadPermissionError(err)));
  }
  auto async = std::make_shared<WriterAtAsync>(std::make_shared<SessionWriterAtCloser>(IOSession), chunkCopier);
  tarWriter = std::make_shared<WriterAtToWriterAdapter>(async, 0);
  return nullptr;
}

Error Create::openArchiveFile(const FilePtr& dir, const std::string& name) {
  Result<FilePtr> file = dir->Lookup(name);
  bool existed = true;
  if (file.err) {
    if (!Is(file.err, kErrNotFound)) return file.err;
    AttributesBuilder mode;
    mode.AddMode(0666 & ~ProcessUmask());
    file = dir->Create(name, mode);
    if (file.err) return file.err;
    existed = false;
  }
  Result<FileIOSessionPtr> session = file.value->Open(XOQFlag::kReadWrite);
  if (session.err) {
    std::vector<Error> inner = session.err->Unwrap();
    return inner.empty() ? session.err : inner.front();
  }
  IOSession = session.value;
  if (existed) {
    AttributesBuilder size;
    size.AddSize(0);
    if (Error err = file.value->ChangeAttr(size)) return err;
  }
  Result<fileUniqueID> id = GetFileUniqueID(*file.value);
  if (id.err) return id.err;
  archiveUniqueID = id.value;
  return nullptr;
}

Error Create::getArchiveStdoutWriter() {
  outputToStdout = true;
  struct stat st;
  if (::fstat(stdoutFd_, &st) != 0) return NewPathError("fstat", "standard output", errno);
  const bool is_device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  if (is_device) return NewError("Refusing to write archive contents to terminal (missing -f option?)");
  if (S_ISREG(st.st_mode)) {
    // The archive behind a redirect is met in the tree like an archive
    // file: skipped, not archived into itself.
    fileUniqueID id;
    id.fileID = st.st_ino;
    id.fileDevice = st.st_dev;
    archiveUniqueID = id;
  }
  tarWriter = std::make_shared<fdWriteCloser>(stdoutFd_);
  return nullptr;
}

}  // namespace xoq::xoqarc
