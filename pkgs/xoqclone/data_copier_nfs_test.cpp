// The data copier against the real NFS server (scripts/nfs-test-server.sh):
// local to NFS, NFS to local and NFS to NFS, checked through the export's
// folder on this host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "pkgs/xoqclone/clone_test_util.h"
#include "pkgs/xoqclone/copy_modes.h"
#include "pkgs/xoqclone/data_copier.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"
#include "testsupport/nfs/nfs_fixture.h"

namespace xoq::xoqclone {
namespace {

using testsupport::OutputCapture;
using testsupport::ReadWholeFile;

std::string RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

void WriteLocal(const std::string& path, const std::string& data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

// One side of a copy: its root entry and the same folder on this host.
struct Side {
  FilePtr root;
  std::string local;
};

class DataCopierNfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XOQ_REQUIRE_NFS(env);
    debuglog::Discard();
    Result<FileSystemPtr> fs =
        nfs::NewNFSServer(testsupport::MakeNfsMount(env.server, env.export_dir), 4, 64, 3, 5, true);
    ASSERT_NE(fs.value, nullptr) << ErrorText(fs.err);
    nfs_ = fs.value;
    area_ = std::make_unique<testsupport::TempDir>(testsupport::MakeExportTempDir(env.export_dir, "clone_test"));
    sub_ = testsupport::ExportSubdir(*area_);
    local_fs_ = local::NewLocalFileSystem().value;
    chunk_ = std::min<uint64_t>(65536, nfs_->GetFileSystemLimits().MaxWriteChunkSize);
  }
  Side NfsSide(const std::string& name) {
    const std::string local = area_->Sub(name);
    ::mkdir(local.c_str(), 0777);
    ::chmod(local.c_str(), 0777);
    Result<FilePtr> root = nfs_->GetFile("/" + sub_ + "/" + name);
    EXPECT_EQ(root.err, nullptr) << ErrorText(root.err);
    return Side{root.value, local};
  }
  Side LocalSide(const std::string& name) {
    const std::string local = tmp_.Sub(name);
    tmp_.MakeDir(name, 0777);
    return Side{local_fs_->GetFile(local).value, local};
  }

  // Files of 0, 1, chunk, chunk + 1 and ten and a half chunks, and a
  // sparse one, copied from src to dst.
  void CopyAll(const Side& src, const Side& dst, bool global_limit) {
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"empty", 0}, {"one", 1}, {"chunk", chunk_}, {"chunk1", chunk_ + 1}, {"ten", 10 * chunk_ + chunk_ / 2}};
    for (std::size_t i = 0; i < files.size(); ++i) {
      WriteLocal(src.local + "/" + files[i].first, RandomBytes(files[i].second, i), 0640);
    }
    const std::string sparse = src.local + "/sparse";
    WriteLocal(sparse, "head", 0600);
    ASSERT_EQ(::truncate(sparse.c_str(), 4 * chunk_ + 17), 0);

    OutputCapture cap;
    clonetest::ExitCode code;
    auto done = std::make_shared<Channel<bool>>();
    DataCopierPtr dc = KickoffCopier(code, chunk_, false, false, done, SparseAlways, 4, 16, 4, 8, global_limit);
    XoqCloneFilePtr anchor = NewAnchorXoqCloneFile(dst.root, nullptr, nullptr);
    std::vector<std::string> names = {"sparse"};
    for (const auto& f : files) names.push_back(f.first);
    AttributesBuilder none;
    for (const std::string& name : names) {
      Result<FilePtr> entry = src.root->Lookup(name);
      ASSERT_EQ(entry.err, nullptr) << name;
      XoqCloneFilePtr xc = NewSourceXoqCloneFile(entry.value, anchor, false, nullptr, nullptr);
      ASSERT_EQ(xc->FillDestinationFile(name, none, false, false, nullptr), nullptr) << name;
      auto attr = std::make_shared<AttributesBuilder>();
      attr->AddSize(xc->Attributes().value->Size());
      dc->EnqueueRequest(xc, attr, name);
    }
    dc->EnqueueRequest(nullptr, nullptr, "");
    ASSERT_TRUE(done->Receive().value_or(false));
    cap.Stop();
    EXPECT_EQ(cap.Err(), "");
    EXPECT_EQ(code.Get(), 0);
    for (const std::string& name : names) {
      EXPECT_EQ(ReadWholeFile(dst.local + "/" + name), ReadWholeFile(src.local + "/" + name)) << name;
      struct stat s {
      }, d{};
      ::stat((src.local + "/" + name).c_str(), &s);
      ::stat((dst.local + "/" + name).c_str(), &d);
      EXPECT_EQ(d.st_size, s.st_size) << name;
      EXPECT_EQ(d.st_mode & 07777, (s.st_mode & 0777) & ~ProcessUmask()) << name;
    }
    // Only the first chunk of the sparse file holds data; the rest is left
    // as holes, the length coming from the final attributes.
    struct stat sp {};
    ::stat((dst.local + "/sparse").c_str(), &sp);
    EXPECT_LE(static_cast<uint64_t>(sp.st_blocks) * 512, chunk_);
  }

  FileSystemPtr nfs_;
  FileSystemPtr local_fs_;
  // The test's folder in the export, and its path below the export root.
  std::unique_ptr<testsupport::TempDir> area_;
  std::string sub_;
  uint64_t chunk_ = 0;
  testsupport::TempDir tmp_;
};

TEST_F(DataCopierNfsTest, LocalToNfs) { CopyAll(LocalSide("src"), NfsSide("dst"), true); }

TEST_F(DataCopierNfsTest, NfsToLocal) { CopyAll(NfsSide("src"), LocalSide("dst"), true); }

TEST_F(DataCopierNfsTest, NfsToNfs) { CopyAll(NfsSide("src"), NfsSide("dst"), false); }

// Another name of the source on the same NFS file system is the source:
// it is left alone.
TEST_F(DataCopierNfsTest, HardLinkOfTheSourceKeepsItsData) {
  Side src = NfsSide("src");
  Side dst = NfsSide("dst");
  WriteLocal(src.local + "/f", "precious", 0644);
  ASSERT_EQ(::link((src.local + "/f").c_str(), (dst.local + "/f").c_str()), 0);
  XoqCloneFilePtr anchor = NewAnchorXoqCloneFile(dst.root, nullptr, nullptr);
  XoqCloneFilePtr xc = NewSourceXoqCloneFile(src.root->Lookup("f").value, anchor, false, nullptr, nullptr);
  AttributesBuilder none;
  Error err = xc->FillDestinationFile("f", none, false, true, nullptr);
  EXPECT_EQ(ErrorText(err), "'" + xc->Path() + "' and '" + dst.root->Path() + "/f' are the same file");
  EXPECT_EQ(ReadWholeFile(src.local + "/f"), "precious");
}

}  // namespace
}  // namespace xoq::xoqclone
