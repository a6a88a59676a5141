// Entries are shared by many tasks: kept attributes are swapped whole while
// others read them, and a directory's children are read while it is.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace xoq::local
