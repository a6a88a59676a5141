#include "pkgs/xoqarc/extract/file_contents.h"

#include <memory>

#include "pkgs/xoqarc/async_error.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

namespace {

// A local file's chunks written at once. Its buffered writes take the
// file's lock in the kernel in turn, so more writers only spin on it (four
// 1 GiB members: CPU 21.6 s against tar's 6.5 s); one in flight while the
// entry task takes the next chunk keeps the data moving. Over NFS every
// write is a round trip, and the writes in flight are the speed.
constexpr int64_t kLocalWritesPerFile = 1;

// What one file's write tasks share with the task writing the file; held
// by each write task, since the last may still be in Done when the file's
// task has stopped waiting.
struct FileWrites {
  FileIOSessionPtr session;
  AsyncErrorSlot firstError;
  WaitGroup inFlight;
  // The file's own bound on its chunks in flight; null without one.
  std::unique_ptr<Semaphore> perFile;
};

}  // namespace

Error writeFull(FileIOSession& writer, const char* data, std::size_t len, int64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    Result<std::size_t> n = writer.WriteAt(data + done, len - done, offset + static_cast<int64_t>(done));
    if (!n.ok()) return n.err;
    if (n.value == 0) return kErrIO;
    done += n.value;
  }
  return nullptr;
}

Error extractRegularFileContents(ExtractShared& shared, Entry* entry, const FilePtr& file, FileIOSessionPtr session,
                                 const std::function<Error()>& before_close) {
  if (!session) {
    Result<FileIOSessionPtr> opened = file->Open(XOQFlag::kWrite);
    if (!opened.ok()) return opened.err;
    session = std::move(opened.value);
  }
  auto w = std::make_shared<FileWrites>();
  w->session = std::move(session);
  if (!file->NfsServer()) w->perFile = std::make_unique<Semaphore>(kLocalWritesPerFile);

  int64_t offset = 0;
  while (!w->firstError.Get()) {
    ChunkRef chunk = entry->GetNextDataChunk();
    if (!chunk) break;
    const int64_t at = offset;
    offset += chunk->Length;
    if (at == 0 && static_cast<uint64_t>(chunk->Length) >= entry->GetHeader()->Size()) {
      // The whole data in one chunk (a small file): written here, since a
      // hand-over to a write thread and the wait for it cost more than the
      // write itself.
      SetAsyncErr(w->firstError, writeFull(*w->session, chunk->Data(), static_cast<std::size_t>(chunk->Length), at));
      continue;
    }
    // The file's unit before the shared ones: none is held while waiting
    // for the file's own write.
    if (w->perFile) w->perFile->Acquire();
    shared.totalChunkThrottle.Acquire();
    w->inFlight.Add();
    // The task owns the chunk (a function object must be copyable, the
    // reference is not); it goes back to its pool when the task drops it.
    Chunk* raw = chunk.release();
    shared.writeTasks.Run([&shared, w, raw, at] {
      ChunkRef c(raw);
      Error err = writeFull(*w->session, c->Data(), static_cast<std::size_t>(c->Length), at);
      SetAsyncErr(w->firstError, err);
      c.reset();
      shared.totalChunkThrottle.Release();
      if (w->perFile) w->perFile->Release();
      w->inFlight.Done();
    });
  }
  w->inFlight.Wait();

  Error err = w->firstError.Get();
  // On the open file: a descriptor at hand rather than a path to resolve.
  Error before = !err && before_close ? before_close() : nullptr;
  Error closed = w->session->Close();
  if (!err) return closed ? closed : before;
  if (closed) PrintErrorf("xoqarc: {}: Cannot close: {}\n", file->Path(), ErrorText(closed));
  return err;
}

}  // namespace xoq::xoqarc
