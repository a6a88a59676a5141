// Entries are shared by many tasks: kept attributes are swapped whole while
// others read them, and a directory's children are read while it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/local/local_file.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::local {
namespace {

using testsupport::TempDir;

TEST(LocalFileConcurrency, AttributesSwappedWhileRead) {
  TempDir t;
  t.WriteFile("f", "abc");
  for (int i = 0; i < 50; ++i) t.WriteFile("c" + std::to_string(i), "");
  Result<FileSystemPtr> fs = NewLocalFileSystem();
  FilePtr dir = fs.value->GetFile(t.path()).value;
  FilePtr f = dir->Lookup("f").value;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<long> reads{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        Result<AttributesPtr> a = f->Attributes();
        if (a.ok() && a.value->Size() < 3) std::abort();
        (void)f->Path();
        reads++;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      AttributesBuilder b;
      b.AddModTime({1000 + i, 0});
      f->ChangeAttr(b);
      static_cast<LocalFile*>(f.get())->DropAttributes();
    }
  });
  // Directory reads in parallel, of one directory object.
  std::vector<std::thread> listers;
  std::atomic<size_t> listed{0};
  for (int i = 0; i < 4; ++i) {
    listers.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        Result<ReadDirIterPtr> it = dir->ReadDirectory();
        if (!it.ok()) std::abort();
        while (it.value->HasNext()) {
          for (const FilePtr& c : it.value->Next(16).files) {
            (void)c->Attributes();
            listed++;
          }
        }
      }
    });
  }
  writer.join();
  for (auto& l : listers) l.join();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(listed.load(), 4u * 20u * 51u);
}


// Another user who opens a new file in the moment after it is made must not
// find it more open than asked: a reader polls each name as it is created.
TEST(LocalFileConcurrency, NewFileNeverSeenWiderThanAsked) {
  TempDir t;
  // With no mask the kernel would leave a default mode fully open.
  const mode_t old_umask = ::umask(0);
  Result<FileSystemPtr> fs = NewLocalFileSystem();
  FilePtr dir = fs.value->GetFile(t.path()).value;
  constexpr int kFiles = 3000;
  std::atomic<int> current{-1};
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0}, wider{0};
  std::thread reader([&] {
    while (!stop) {
      int i = current.load();
      if (i < 0) continue;
      struct stat st;
      if (::lstat(t.Sub("f" + std::to_string(i)).c_str(), &st) != 0) continue;
      seen++;
      if ((st.st_mode & 07777) != 0600) wider++;
    }
  });
  AttributesBuilder a;
  a.AddMode(0600);
  for (int i = 0; i < kFiles; ++i) {
    current = i;
    Result<FilePtr> f = dir->Create("f" + std::to_string(i), a);
    if (!f.ok()) {
      ADD_FAILURE() << ErrorText(f.err);
      break;
    }
  }
  stop = true;
  reader.join();
  ::umask(old_umask);
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(wider.load(), 0);
}

// Batches of a directory's entries are changed on threads of their own while
// the directory is still read, and after its reading ended and its
// descriptor was given back: every change reaches its entry either way.
TEST(LocalFileConcurrency, EntriesChangedWhileTheirDirectoryIsReadAndAfter) {
  TempDir t;
  t.MakeDir("d");
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) t.WriteFile("d/f" + std::to_string(i), "", 0644);
  Result<FileSystemPtr> fs = NewLocalFileSystem();
  FilePtr dir = fs.value->GetFile(t.Sub("d")).value;
  Result<ReadDirIterPtr> it = dir->ReadDirectory();
  ASSERT_TRUE(it.ok());
  std::vector<std::thread> changers;
  std::atomic<int> failures{0};
  while (it.value->HasNext()) {
    std::vector<FilePtr> batch = it.value->Next(16).files;
    changers.emplace_back([batch, &failures] {
      for (const FilePtr& f : batch) {
        AttributesBuilder b;
        b.AddMode(0600);
        if (f->ChangeAttr(b) != nullptr) failures++;
        Result<AttributesPtr> a = f->Attributes();
        if (!a.ok() || (a.value->Mode() & 0777) != 0600) failures++;
      }
    });
  }
  for (auto& c : changers) c.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kFiles; ++i) {
    struct stat st;
    ASSERT_EQ(::lstat(t.Sub("d/f" + std::to_string(i)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << i;
  }
}

}  // namespace
}  // namespace xoq::local
