#include "pkgs/xoqcore/local/local_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/chunk_copy.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/local/process_state.h"
#include "testsupport/fixtures/shared_session.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::local {
namespace {

using testsupport::PatternBytes;
using testsupport::TempDir;
using testsupport::WriteAndReadBackConcurrently;

FilePtr MustGet(const std::string& path) {
  Result<FileSystemPtr> fs = NewLocalFileSystem();
  Result<FilePtr> f = fs.value->GetFile(path);
  EXPECT_TRUE(f.ok()) << path;
  return f.value;
}

TEST(LocalFileIOSession, ReadsAtAndPastTheEnd) {
  TempDir t;
  t.WriteFile("f", "0123456789");
  FilePtr f = MustGet(t.Sub("f"));
  Result<FileIOSessionPtr> s = f->Open(XOQFlag::kRead);
  ASSERT_TRUE(s.ok()) << ErrorText(s.err);
  char buf[16];
  Result<std::size_t> r = s.value->ReadAt(buf, 4, 3);
  EXPECT_EQ(r.value, 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // A positional read reaching the end is no error.
  r = s.value->ReadAt(buf, 16, 6);
  EXPECT_EQ(r.value, 4u);
  EXPECT_EQ(r.err, nullptr);
  r = s.value->ReadAt(buf, 4, 10);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.err, nullptr);
  // Sequential reads and forward skips.
  EXPECT_EQ(s.value->SeekForward(8).value, 8);
  r = s.value->Read(buf, 16);
  EXPECT_EQ(std::string(buf, r.value), "89");
  r = s.value->Read(buf, 16);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.err, kErrEOF);
  EXPECT_EQ(s.value->WriteAt("x", 1, 0).err, kErrNotAllowed);
  EXPECT_EQ(s.value->Close(), nullptr);
}

TEST(LocalFileIOSession, WritesRefreshKeptAttributesAndReadsDropThem) {
  TempDir t;
  t.WriteFile("f", "");
  FilePtr f = MustGet(t.Sub("f"));
  EXPECT_EQ(f->Attributes().value->Size(), 0u);
  Result<FileIOSessionPtr> w = f->Open(XOQFlag::kWrite);
  ASSERT_TRUE(w.ok());
  char buf[4];
  EXPECT_EQ(w.value->ReadAt(buf, 1, 0).err, kErrNotAllowed);
  Result<std::size_t> n = w.value->WriteAt("hello", 5, 100);
  EXPECT_EQ(n.value, 5u);
  EXPECT_EQ(n.err, nullptr);
  EXPECT_EQ(f->Attributes().value->Size(), 105u);  // refreshed by the write
  ASSERT_EQ(w.value->Close(), nullptr);

  // With the refresh off, the kept size stays until a read drops it.
  SetRefreshAfterWrite(false);
  Result<FileIOSessionPtr> rw = f->Open(XOQFlag::kReadWrite);
  ASSERT_TRUE(rw.ok());
  rw.value->WriteAt("x", 1, 199);
  EXPECT_EQ(f->Attributes().value->Size(), 105u);
  rw.value->ReadAt(buf, 1, 0);
  EXPECT_EQ(f->Attributes().value->Size(), 200u);
  SetRefreshAfterWrite(true);
  EXPECT_EQ(rw.value->Close(), nullptr);
}

// Between two files of the backend the kernel copies a range to the same
// offset and the copy's kept size is refreshed; a source that ends early
// gives the bytes it had and says so. A session that may not write takes
// no copy: CopyFileData then meets the refusal in its write. A chunk whose
// source ends early fails with the same text either way.
TEST(LocalFileIOSession, KernelCopiesRangesBetweenFiles) {
  TempDir t;
  const std::string data = PatternBytes(300000, 7);
  t.WriteFile("src", data);
  t.WriteFile("dst", "");
  FilePtr src = MustGet(t.Sub("src"));
  FilePtr dst = MustGet(t.Sub("dst"));
  {
    Result<FileIOSessionPtr> r = src->Open(XOQFlag::kRead);
    Result<FileIOSessionPtr> w = dst->Open(XOQFlag::kWrite);
    ASSERT_TRUE(r.ok() && w.ok());
    EXPECT_EQ(dst->Attributes().value->Size(), 0u);
    FileIOSession::RangeCopy rc = r.value->CopyRangeTo(*w.value, 100000, 150000);
    EXPECT_EQ(rc.copied, 150000u);
    EXPECT_FALSE(rc.end_of_file);
    EXPECT_EQ(rc.err, nullptr);
    EXPECT_EQ(dst->Attributes().value->Size(), 250000u);
    rc = r.value->CopyRangeTo(*w.value, 250000, 100000);
    EXPECT_EQ(rc.copied, 50000u);
    EXPECT_TRUE(rc.end_of_file);
    // Not onto a session opened for reading.
    Result<FileIOSessionPtr> ro = dst->Open(XOQFlag::kRead);
    ASSERT_TRUE(ro.ok());
    rc = r.value->CopyRangeTo(*ro.value, 0, 10);
    EXPECT_EQ(rc.copied, 0u);
    EXPECT_EQ(rc.err, nullptr);
    EXPECT_EQ(ro.value->Close(), nullptr);
    EXPECT_EQ(r.value->Close(), nullptr);
    EXPECT_EQ(w.value->Close(), nullptr);
  }
  EXPECT_EQ(testsupport::ReadWholeFile(t.Sub("dst")), std::string(100000, '\0') + data.substr(100000));

  const std::string short_source =
      "short read of source at offset 290000: 10000 of 20000 bytes (the file shrank while it was copied)";
  for (bool holes : {false, true}) {
    CopyFileSession s(src->Open(XOQFlag::kRead).value, dst->Open(XOQFlag::kWrite).value);
    EXPECT_EQ(ErrorText(s.CopyFileData(290000, 20000, holes)), short_source) << holes;
    EXPECT_EQ(s.CopyFileData(0, 1000, holes), nullptr);
    EXPECT_EQ(s.KernelCopies(), !holes);
    EXPECT_EQ(s.Close(), nullptr);
  }
  CopyFileSession refused(src->Open(XOQFlag::kRead).value, dst->Open(XOQFlag::kRead).value);
  EXPECT_EQ(refused.CopyFileData(0, 1000, false), kErrNotAllowed);
  EXPECT_FALSE(refused.KernelCopies());
  EXPECT_EQ(refused.Close(), nullptr);
  EXPECT_EQ(testsupport::ReadWholeFile(t.Sub("dst")),
            data.substr(0, 1000) + std::string(99000, '\0') + data.substr(100000));
}

// One session serves many chunk tasks at once: sixteen tasks write
// neighbouring ranges of one file and read them back through it. The kept
// size is then the whole file's: the record kept last saw every write.
TEST(LocalFileIOSession, ManyTasksShareOneSession) {
  TempDir t;
  t.WriteFile("f", "");
  FilePtr f = MustGet(t.Sub("f"));
  const std::string data = PatternBytes((4 << 20) + 13, 7);
  Result<FileIOSessionPtr> s = f->Open(XOQFlag::kReadWrite);
  ASSERT_TRUE(s.ok()) << ErrorText(s.err);
  Error err = WriteAndReadBackConcurrently(*s.value, data, 16, 65536 + 7);
  EXPECT_EQ(err, nullptr) << ErrorText(err);
  EXPECT_EQ(f->Attributes().value->Size(), data.size());
  EXPECT_EQ(s.value->Close(), nullptr);
  EXPECT_TRUE(testsupport::ReadWholeFile(t.Sub("f")) == data);
}

// Each write refreshes the kept attributes; the record kept last must have
// seen every write, or a later Attributes reports a size the file has
// outgrown. The window is narrow, so the round is repeated.
TEST(LocalFileIOSession, KeptSizeAfterWritesOfManyTasksIsTheWholeFile) {
  TempDir t;
  constexpr int kTasks = 32;
  constexpr int kBytesEach = 4;
  int stale = 0;
  for (int round = 0; round < 500; ++round) {
    const std::string name = "f" + std::to_string(round);
    t.WriteFile(name, "");
    FilePtr f = MustGet(t.Sub(name));
    Result<FileIOSessionPtr> s = f->Open(XOQFlag::kWrite);
    ASSERT_TRUE(s.ok()) << ErrorText(s.err);
    WaitGroup wg;
    wg.Add(kTasks);
    for (int i = 0; i < kTasks; ++i) {
      Spawn([&, i] {
        for (int k = 0; k < kBytesEach; ++k) s.value->WriteAt("x", 1, i * kBytesEach + k);
        wg.Done();
      });
    }
    wg.Wait();
    if (f->Attributes().value->Size() != static_cast<uint64_t>(kTasks * kBytesEach)) ++stale;
    EXPECT_EQ(s.value->Close(), nullptr);
  }
  EXPECT_EQ(stale, 0) << "rounds that kept an outgrown size";
}

TEST(LocalFileIOSession, UnitsComeBackOnCloseAndFailures) {
  TempDir t;
  t.WriteFile("f", "abc");
  t.MakeDir("d");
  const int64_t free_before = CurrentOpenFileUnits()->Available();
  FilePtr f = MustGet(t.Sub("f"));
  Result<FileIOSessionPtr> s = f->Open(XOQFlag::kRead);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before - 1);
  EXPECT_EQ(s.value->Close(), nullptr);
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);
  // A second close closes nothing and gives back nothing.
  EXPECT_NE(s.value->Close(), nullptr);
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);

  EXPECT_EQ(MustGet(t.Sub("d"))->Open(XOQFlag::kRead).err, kErrNotRegular);
  ::unlink(t.Sub("f").c_str());
  Result<FileIOSessionPtr> gone = f->Open(XOQFlag::kRead);
  // The failure is the system's, unmapped.
  ASSERT_NE(gone.err, nullptr);
  EXPECT_EQ(DeepErrno(gone.err), ENOENT);
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);
}

TEST(LocalFileIOSession, SpaceReservedAheadIsFreedPastTheEndOnClose) {
  // 8 MiB reserved, 5000 bytes written into it: the file keeps its size and
  // content while open, and after the close holds no block past its end.
  TempDir t;
  t.WriteFile("f", "head");
  FilePtr f = MustGet(t.Sub("f"));
  Result<FileIOSessionPtr> s = f->Open(XOQFlag::kReadWrite);
  ASSERT_TRUE(s.ok()) << ErrorText(s.err);
  s.value->ReserveAhead(4, 8 << 20);
  struct stat st;
  ASSERT_EQ(::stat(t.Sub("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  const bool reserved = st.st_blocks * 512 >= (8 << 20);  // a file system may refuse it
  const std::string data = PatternBytes(5000, 7);
  ASSERT_EQ(s.value->WriteAt(data.data(), data.size(), 4).value, data.size());
  EXPECT_EQ(s.value->Close(), nullptr);
  ASSERT_EQ(::stat(t.Sub("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5004);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "reserved: " << reserved;
  EXPECT_EQ(testsupport::ReadWholeFile(t.Sub("f")), "head" + data);

  // A session that may not write reserves nothing.
  Result<FileIOSessionPtr> r = f->Open(XOQFlag::kRead);
  ASSERT_TRUE(r.ok());
  r.value->ReserveAhead(0, 8 << 20);
  ASSERT_EQ(::stat(t.Sub("f").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
  EXPECT_EQ(r.value->Close(), nullptr);
}

// While its directory is read, a file opens relative to the directory's
// descriptor by its one name: it is found even after the directory was
// renamed (the path no longer leads there), a link swapped in as its name is
// refused as the whole path's open refuses it, once the iterator is closed
// the open goes by the path again, and a new read lends its descriptor.
TEST(LocalFileIOSession, OpensInTheDirectoryBeingRead) {
  TempDir t;
  t.MakeDir("d");
  t.WriteFile("d/a", "alpha");
  t.WriteFile("d/b", "bravo!");
  t.WriteFile("outside", "secret");
  const int64_t free_before = CurrentOpenFileUnits()->Available();
  FilePtr dir = MustGet(t.Sub("d"));
  Result<ReadDirIterPtr> it = dir->ReadDirectory();
  ASSERT_TRUE(it.ok()) << ErrorText(it.err);
  // One record at a time, so the iterator is not yet at its end (where it
  // lets the descriptor go).
  std::vector<FilePtr> files;
  for (int i = 0; i < 4 && files.size() < 2; ++i) {
    for (FilePtr& f : it.value->Next(1).files) files.push_back(std::move(f));
  }
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(it.value->HasNext());
  FilePtr a = files[0]->Name() == "a" ? files[0] : files[1];
  FilePtr b = files[0]->Name() == "a" ? files[1] : files[0];
  auto read_all = [](const FilePtr& f) -> Result<std::string> {
    Result<FileIOSessionPtr> s = f->Open(XOQFlag::kRead);
    if (!s.ok()) return s.err;
    char buf[64];
    Result<std::size_t> r = s.value->ReadAt(buf, sizeof(buf), 0);
    EXPECT_EQ(s.value->Close(), nullptr);
    if (r.err) return r.err;
    return std::string(buf, r.value);
  };

  ASSERT_EQ(::rename(t.Sub("d").c_str(), t.Sub("moved").c_str()), 0);
  EXPECT_EQ(read_all(a).value, "alpha");
  EXPECT_EQ(read_all(b).value, "bravo!");

  ASSERT_EQ(::unlink(t.Sub("moved/b").c_str()), 0);
  ASSERT_EQ(::symlink(t.Sub("outside").c_str(), t.Sub("moved/b").c_str()), 0);
  Result<std::string> swapped = read_all(b);
  EXPECT_EQ(DeepErrno(swapped.err), ELOOP) << ErrorText(swapped.err);

  it.value->Close();
  // By the path now: the directory is no longer where the path leads...
  EXPECT_EQ(DeepErrno(read_all(a).err), ENOENT);
  // ...and where it leads, the file opens and a link is still refused.
  ASSERT_EQ(::rename(t.Sub("moved").c_str(), t.Sub("d").c_str()), 0);
  EXPECT_EQ(read_all(a).value, "alpha");
  EXPECT_EQ(DeepErrno(read_all(b).err), ELOOP);

  // A second read of the directory lends its descriptor again.
  Result<ReadDirIterPtr> again = dir->ReadDirectory();
  ASSERT_TRUE(again.ok()) << ErrorText(again.err);
  again.value->Next(1);
  ASSERT_EQ(::rename(t.Sub("d").c_str(), t.Sub("moved").c_str()), 0);
  EXPECT_EQ(read_all(a).value, "alpha");
  again.value->Close();
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), free_before);
}

}  // namespace
}  // namespace xoq::local
