// File data and directory listing against the real server
// (scripts/nfs-test-server.sh), with libnfs's nfs-ls and nfs-cat as an
// independent oracle.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/nfs_dir_iter.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/shared_session.h"
#include "testsupport/nfs/nfs_fixture.h"
#include "testsupport/nfs/rpc_proxy.h"

namespace xoq::nfs {
namespace {

using testsupport::MakeExportTempDir;
using testsupport::MakeNfsMount;

// A file that cannot be opened reads as an empty string.
std::string ReadLocal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The same seed gives the same bytes in every run, as mt19937's sequence is fixed by the standard;
// each byte is the low part of one draw.
std::string RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Tests work on one folder from two sides: dir_ reaches it through the NFS client, local_ through
// the local file system. The export must therefore be a directory of this machine, and what one
// side writes can be checked from the other.
class NfsDataTest : public ::testing::Test {
 protected:
  // Each call replaces fs_, sub_, local_ and dir_, while tmps_ keeps the earlier folders' objects,
  // so one test can visit several exports. A failed assertion in here returns from Connect only,
  // not from the calling test.
  void Connect(const std::string& export_dir, bool readdirplus = true) {
    auto fs = NewNFSServer(MakeNfsMount(env_.server, export_dir), 4, 64, 5, 1, readdirplus);
    ASSERT_NE(fs.value, nullptr) << ErrorText(fs.err);
    fs_ = fs.value;
    tmps_.push_back(MakeExportTempDir(export_dir, "data_test"));
    sub_ = testsupport::ExportSubdir(tmps_.back());
    local_ = export_dir + "/" + sub_;
    auto dir = fs_->GetFile("/" + sub_);
    XOQ_ASSERT_OK(dir);
    dir_ = dir.value;
  }
  void SetUp() override {
    auto env = testsupport::GetNfsEnv();
    // Skipping in SetUp keeps the test body from running, so the bodies can use env_ without a
    // check.
    if (!env) GTEST_SKIP() << "XOQ_NFS_SERVER not set";
    env_ = *env;
  }

  // Writes data through the client in pieces of random sizes and offsets
  // (each byte exactly once, in random order), then reads it back in other
  // random pieces, both positioned and sequential.
  void RoundTrip(std::size_t size, uint32_t seed) {
    AttributesBuilder none;
    // The seed is part of the file name, so calls within one test need different seeds to get
    // separate files.
    auto f = dir_->Create("data" + std::to_string(seed), none);
    ASSERT_EQ(f.err, nullptr);
    std::string data = RandomBytes(size, seed);
    std::mt19937 gen(seed);
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    // The pieces tile the range from 0 to size without gap or overlap, each 1 to 50000 bytes long.
    // Size 0 yields no pieces, which leaves a file that is opened and closed without a write.
    for (std::size_t off = 0; off < size;) {
      std::size_t n = std::min<std::size_t>(size - off, 1 + gen() % 50000);
      pieces.emplace_back(off, n);
      off += n;
    }
    // After the shuffle a piece may land beyond the current end of the file, so the gap before it
    // has to be filled by later pieces.
    std::shuffle(pieces.begin(), pieces.end(), gen);
    auto w = f.value->Open(XOQFlag::kWrite);
    ASSERT_EQ(w.err, nullptr);
    for (auto [off, n] : pieces) {
      std::size_t done = 0;
      while (done < n) {  // continue short writes as the chunk copier does
        auto r = w.value->WriteAt(data.data() + off + done, n - done,
                                  static_cast<int64_t>(off + done));
        XOQ_ASSERT_OK(r);
        // A write that reports success but takes no bytes would otherwise keep this loop going
        // forever.
        ASSERT_GT(r.value, 0u);
        done += r.value;
      }
    }
    ASSERT_EQ(w.value->Close(), nullptr);
    // Compared only after Close has succeeded, because Close is where the session commits its
    // writes.
    ASSERT_EQ(ReadLocal(local_ + "/data" + std::to_string(seed)), data);

    auto rd = f.value->Open(XOQFlag::kRead);
    ASSERT_EQ(rd.err, nullptr);
    std::string back(size, '\0');
    for (int i = 0; i < 40; ++i) {
      // The offset may equal size, which tests a read exactly at the end. With size 1 and offset 1
      // the expected count is 0, and substr still accepts that position.
      std::size_t off = gen() % (size + 1);
      std::size_t n = gen() % 70000;
      std::string buf(n, '\0');
      auto r = rd.value->ReadAt(buf.data(), n, static_cast<int64_t>(off));
      // ReadAt reports a read cut short by the end through its count alone; unlike Read it gives
      // no kErrEOF.
      ASSERT_EQ(r.err, nullptr);
      std::size_t expect = off >= size ? 0 : std::min(n, size - off);
      ASSERT_EQ(r.value, expect) << "at " << off << " len " << n;
      ASSERT_EQ(buf.substr(0, expect), data.substr(off, expect));
    }
    std::string seq;
    std::string buf(1 + gen() % 30000, '\0');
    while (true) {
      auto r = rd.value->Read(buf.data(), buf.size());
      // Appended before the error is looked at, since the last Read may return bytes together with
      // kErrEOF.
      seq.append(buf.data(), r.value);
      if (r.err) {
        ASSERT_EQ(r.err, kErrEOF);
        break;
      }
      // Ends the loop if the reader keeps returning data past the file's length.
      ASSERT_LE(seq.size(), size);
    }
    EXPECT_EQ(seq, data);
  }

  // The names a full listing of dir gives, and checks on its batches.
  std::vector<std::string> List(const FilePtr& dir, int n) {
    std::vector<std::string> names;
    auto it = dir->ReadDirectory();
    EXPECT_EQ(it.err, nullptr);
    if (!it.ok()) return names;
    while (it.value->HasNext()) {
      DirBatch b = it.value->Next(n);
      XOQ_EXPECT_OK(b.err);
      if (b.err) break;
      EXPECT_LE(static_cast<int>(b.files.size()), n);
      EXPECT_TRUE(b.entry_errors.empty());
      for (auto& f : b.files) {
        // Compares the pointers: an entry's parent must be the very object that was listed, not an
        // equal copy.
        EXPECT_EQ(f->Parent(), dir);
        EXPECT_EQ(f->Path(), dir->Path() + "/" + f->Name());
        names.push_back(f->Name());
      }
    }
    // Asking again after the end must give an empty batch, not repeat entries.
    EXPECT_TRUE(it.value->Next(n).files.empty());
    // The server may list in any order, so the names are sorted before callers compare them.
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::NfsEnv env_;
  FileSystemPtr fs_;
  std::string sub_;
  std::string local_;
  FilePtr dir_;
  std::vector<testsupport::TempDir> tmps_;  // one per Connect
};

TEST_F(NfsDataTest, PositionedAndSequentialDataSurviveTheRoundTrip) {
  Connect(env_.export_dir);
  RoundTrip(0, 1);
  RoundTrip(1, 2);
  // 3 << 20 is 3145728 bytes, far more than the longest piece of 50000, so this case writes at
  // least 63 pieces.
  RoundTrip(3 << 20, 3);
}

TEST_F(NfsDataTest, SmallTransferSizeSplitsReadsAndWrites) {
  if (env_.small_export.empty()) GTEST_SKIP() << "no small export";
  Connect(env_.small_export);
  // Confirms that the mount really has the small limit; without it the round trips below would
  // prove nothing about splitting.
  ASSERT_EQ(fs_->GetFileSystemLimits().MaxWriteChunkSize, env_.small_rwmax);
  // The extra 13 bytes keep the size from being a multiple of the limit.
  RoundTrip(env_.small_rwmax * 7 + 13, 4);
  RoundTrip(200000, 5);
}

TEST_F(NfsDataTest, ReadSemanticsAtTheEnd) {
  Connect(env_.export_dir);
  std::ofstream(local_ + "/ten") << "0123456789";
  auto f = dir_->Lookup("ten");
  auto s = f.value->Open(XOQFlag::kRead);
  char buf[100];
  auto r = s.value->Read(buf, 8);
  EXPECT_EQ(r.value, 8u);
  EXPECT_EQ(r.err, nullptr);
  // Only 2 of the 10 bytes are left, and they arrive together with kErrEOF; the next Read gives 0
  // bytes and the same error.
  r = s.value->Read(buf, 8);
  EXPECT_EQ(r.value, 2u);
  EXPECT_EQ(r.err, kErrEOF);
  r = s.value->Read(buf, 8);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.err, kErrEOF);
  // Bytes 5 to 9 are returned without an error, although 100 were asked for. The sequential
  // position, already at the end, plays no part.
  auto at = s.value->ReadAt(buf, 100, 5);
  EXPECT_EQ(at.value, 5u);
  EXPECT_EQ(at.err, nullptr);

  // A second session starts at position 0 again, independent of the first one.
  auto s2 = f.value->Open(XOQFlag::kRead);
  auto pos = s2.value->SeekForward(8);
  EXPECT_EQ(pos.value, 8);
  EXPECT_EQ(pos.err, nullptr);
  // 8 + 5 would be 13, so the position stops at the end, 10, and kErrEOF tells that the seek fell
  // short.
  pos = s2.value->SeekForward(5);
  EXPECT_EQ(pos.value, 10);
  EXPECT_EQ(pos.err, kErrEOF);

  // Each session allows only what its open flag names, for positioned and sequential calls alike.
  EXPECT_EQ(s.value->WriteAt("x", 1, 0).err, kErrNotAllowed);
  auto w = f.value->Open(XOQFlag::kWrite);
  EXPECT_EQ(w.value->ReadAt(buf, 1, 0).err, kErrNotAllowed);
  EXPECT_EQ(w.value->Read(buf, 1).err, kErrNotAllowed);
  EXPECT_EQ(w.value->Close(), nullptr);  // nothing written: nothing to commit
  EXPECT_EQ(s.value->Close(), nullptr);
}

TEST_F(NfsDataTest, WrittenDataIsWhatLibnfsReads) {
  Connect(env_.export_dir);
  AttributesBuilder none;
  auto f = dir_->Create("oracle", none);
  ASSERT_EQ(f.err, nullptr);
  std::string data = RandomBytes(300000, 9);
  auto w = f.value->Open(XOQFlag::kReadWrite);
  std::size_t done = 0;
  while (done < data.size()) {
    auto r = w.value->WriteAt(data.data() + done, data.size() - done, static_cast<int64_t>(done));
    ASSERT_EQ(r.err, nullptr);
    done += r.value;
  }
  ASSERT_EQ(w.value->Close(), nullptr);
  // local_ begins with the export's absolute path, so it serves as the path part of the URL.
  auto out = testsupport::RunCommand("nfs-cat nfs://" + env_.server + local_ + "/oracle");
  if (!out) GTEST_SKIP() << "nfs-cat not available";
  // A plain truth check keeps a failure from printing 300000 random bytes.
  EXPECT_TRUE(*out == data);
}

// Listings of 0, 1, 10000 and 100000 entries, with both procedures, equal
// the local folder's; READDIRPLUS entries come with handles and attributes.
TEST_F(NfsDataTest, ListingsEqualTheLocalFolder) {
  Connect(env_.export_dir);
  // A second client of the same export with READDIRPLUS turned off, so both listing procedures run
  // over the same folders.
  auto fs_plain = NewNFSServer(MakeNfsMount(env_.server, env_.export_dir), 4, 64, 5, 1, false);
  ASSERT_NE(fs_plain.value, nullptr);
  for (int count : {0, 1, 10000, 100000}) {
    std::string name = "list" + std::to_string(count);
    std::string path = local_ + "/" + name;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    for (int i = 0; i < count; ++i) {
      // Names of varied lengths so replies hold varied numbers of entries.
      std::string n = path + "/e" + std::to_string(i) + std::string(i % 37, 'x');
      int fd = ::open(n.c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    auto local = testsupport::LocalNames(path);
    // Makes sure the folder was filled as planned before it serves as the reference.
    ASSERT_EQ(local.size(), static_cast<std::size_t>(count));
    auto plus_dir = dir_->Lookup(name);
    ASSERT_EQ(plus_dir.err, nullptr);
    EXPECT_EQ(List(plus_dir.value, 1000), local) << count;
    auto plain_dir = fs_plain.value->GetFile("/" + sub_ + "/" + name);
    ASSERT_EQ(plain_dir.err, nullptr);
    // A batch size other than the 1000 above makes the batches end at different entries.
    EXPECT_EQ(List(plain_dir.value, 128), local) << count;
  }
  auto oracle = testsupport::RunCommand("nfs-ls nfs://" + env_.server + local_ + "/list10000");
  // Without nfs-ls this last check is passed over instead of skipping the test, since the
  // comparisons above have already run.
  if (oracle) {
    std::size_t lines = std::count(oracle->begin(), oracle->end(), '\n');
    EXPECT_EQ(lines, 10000u);
  }
}

TEST_F(NfsDataTest, ListedEntriesKeepTheirAttributesOrHaveNone) {
  Connect(env_.export_dir);
  ASSERT_EQ(mkdir((local_ + "/d").c_str(), 0755), 0);
  std::ofstream(local_ + "/d/f") << "12345";
  ASSERT_EQ(mkdir((local_ + "/d/sub").c_str(), 0700), 0);
  auto d = dir_->Lookup("d");
  auto it = d.value->ReadDirectory();
  // The limit of 10 exceeds the two entries, so one batch must hold both and the iterator must
  // then be at its end.
  DirBatch b = it.value->Next(10);
  ASSERT_EQ(b.files.size(), 2u);
  EXPECT_FALSE(it.value->HasNext());
  for (auto& f : b.files) {
    auto* nf = static_cast<NfsFile*>(f.get());
    ASSERT_NE(nf->stored(), nullptr);
    EXPECT_FALSE(nf->fh().Opaque.empty());
    if (f->Name() == "f") {
      EXPECT_EQ(nf->stored()->Size(), 5u);
    }
    if (f->Name() == "sub") {
      EXPECT_EQ(f->Type(), XOQType::kDirectory);
    }
  }
  // READDIR: names only; the entries have an all-zero record (kind 7).
  auto plain = NewNFSServer(MakeNfsMount(env_.server, env_.export_dir), 1, 8, 5, 1, false);
  auto pd = plain.value->GetFile("/" + sub_ + "/d");
  auto pit = pd.value->ReadDirectory();
  DirBatch pb = pit.value->Next(10);
  ASSERT_EQ(pb.files.size(), 2u);
  for (auto& f : pb.files) {
    // With no handle and kind 7 the entry is not known to be a directory, so a look-up in it is
    // refused, even for "sub".
    EXPECT_TRUE(static_cast<NfsFile*>(f.get())->fh().Opaque.empty());
    EXPECT_EQ(static_cast<int>(f->Type()), 7);
    EXPECT_EQ(f->Lookup("x").err, kErrNotDirectory);
  }
  // An empty directory: one empty batch, then the iterator has ended.
  ASSERT_EQ(mkdir((local_ + "/empty").c_str(), 0755), 0);
  auto e = dir_->Lookup("empty");
  auto eit = e.value->ReadDirectory();
  // HasNext is true before the first Next even here, so callers must accept an empty batch without
  // an error.
  EXPECT_TRUE(eit.value->HasNext());
  EXPECT_TRUE(eit.value->Next(5).files.empty());
  EXPECT_FALSE(eit.value->HasNext());
}

// Through a proxy that counts calls: each batch comes from one reply, the
// listing costs no GETATTR, and each reply is asked with 32768 bytes.
TEST_F(NfsDataTest, OneReplyPerRefillAndNoGetattrAfterReaddirplus) {
  Connect(env_.export_dir);
  ASSERT_EQ(mkdir((local_ + "/many").c_str(), 0755), 0);
  // Enough entries that they cannot fit one reply of 32768 bytes; the check on batches below
  // relies on this.
  for (int i = 0; i < 3000; ++i) {
    int fd = ::open((local_ + "/many/file" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    ::close(fd);
  }
  std::mutex mu;
  std::vector<uint32_t> counts;
  testsupport::RpcProxy::Options opts;
  opts.intercept_call = [&](const testsupport::RpcCallInfo& call,
                            const std::string& body) -> std::optional<std::string> {
    if (call.proc == NFSPROC3_READDIRPLUS) {
      // dircount and maxcount are the last two words of the arguments.
      auto word = [&](std::size_t from_end) {
        // The arguments are big-endian words at the tail of the body: 8 bytes from the end is
        // dircount, 4 is maxcount. memcpy avoids an unaligned read.
        uint32_t v;
        std::memcpy(&v, body.data() + body.size() - from_end, 4);
        return ntohl(v);
      };
      std::lock_guard<std::mutex> lock(mu);
      counts.push_back(word(8));
      counts.push_back(word(4));
    }
    // No replacement reply is given, so the call goes on to the server and is counted as
    // forwarded.
    return std::nullopt;
  };
  auto proxy = testsupport::RpcProxy::Start(opts);
  ASSERT_EQ(proxy.err, nullptr);
  auto fs = testsupport::ConnectNfsVia("127.0.0.1", proxy.value->port(), env_.export_dir);
  XOQ_ASSERT_OK(fs);
  auto dir = fs.value->GetFile("/" + sub_ + "/many");
  ASSERT_EQ(dir.err, nullptr);
  // Taken after GetFile, so that calls made while resolving the path do not count against the
  // listing.
  uint64_t getattr_before = proxy.value->ForwardedCalls(NFSPROC3_GETATTR);
  auto it = dir.value->ReadDirectory();
  std::size_t total = 0;
  int batches = 0;
  uint64_t calls_seen = proxy.value->ForwardedCalls(NFSPROC3_READDIRPLUS);
  while (it.value->HasNext()) {
    // The huge limit leaves the size of the reply as the only bound on a batch.
    DirBatch b = it.value->Next(1000000);
    ASSERT_EQ(b.err, nullptr);
    ++batches;
    total += b.files.size();
    for (auto& f : b.files) {
      // Must be answered from what READDIRPLUS delivered; a fetch per entry would show in the
      // GETATTR count checked below.
      auto a = f->Attributes();
      ASSERT_EQ(a.err, nullptr);
      EXPECT_EQ(a.value->Type(), XOQType::kRegular);
    }
    // Every Next with a huge n took exactly one reply.
    EXPECT_EQ(proxy.value->ForwardedCalls(NFSPROC3_READDIRPLUS), calls_seen + 1);
    calls_seen = proxy.value->ForwardedCalls(NFSPROC3_READDIRPLUS);
  }
  EXPECT_EQ(total, 3000u);
  EXPECT_GT(batches, 1);
  EXPECT_EQ(proxy.value->ForwardedCalls(NFSPROC3_GETATTR), getattr_before);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_FALSE(counts.empty());
  for (uint32_t c : counts) EXPECT_EQ(c, 32768u);
}

// Many tasks at once on one file system: look-ups, listings and data.
TEST_F(NfsDataTest, ConcurrentUseOfOneFileSystem) {
  Connect(env_.export_dir);
  for (int i = 0; i < 8; ++i) {
    std::string d = local_ + "/c" + std::to_string(i);
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    // Each file holds its own number, so "f17" contains "17" and a reader can check the data
    // against the name.
    for (int j = 0; j < 200; ++j) std::ofstream(d + "/f" + std::to_string(j)) << j;
  }
  // Tasks count failures here rather than assert, and the main thread judges the sum once all have
  // finished.
  std::atomic<int> failures{0};
  WaitGroup wg;
  for (int i = 0; i < 8; ++i) {
    // Added before the task starts, so Wait cannot see a count of zero too early.
    wg.Add(1);
    Spawn([&, i] {
      auto d = fs_->GetFile("/" + sub_ + "/c" + std::to_string(i));
      if (!d.ok()) {
        ++failures;
      } else {
        auto it = d.value->ReadDirectory();
        int n = 0;
        while (it.ok() && it.value->HasNext()) {
          // 37 does not divide 200, so the last batch of a directory is a partial one.
          DirBatch b = it.value->Next(37);
          if (b.err) {
            ++failures;
            break;
          }
          for (auto& f : b.files) {
            auto s = f->Open(XOQFlag::kRead);
            char buf[16];
            auto r = s.value->ReadAt(buf, sizeof(buf), 0);
            if (r.err || std::string(buf, r.value) != f->Name().substr(1)) ++failures;
            ++n;
          }
        }
        if (n != 200) ++failures;
      }
      // Reached on every path through the task; a return before it would leave Wait blocked. The
      // wait also keeps the locals captured by reference alive.
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(failures.load(), 0);
}

// One session serves many chunk tasks at once: sixteen tasks write
// neighbouring ranges of one file (each range in several WRITEs on the small
// export) and read them back through it. After Close the file holds those
// bytes and its kept size is the whole file's.
TEST_F(NfsDataTest, ManyTasksShareOneSession) {
  struct Case {
    std::string export_dir;
    std::size_t size;
    std::size_t chunk;
  };
  // 3145733 bytes in chunks of 100003 make 31 full ranges and one of 45640. On the small export a
  // chunk is one and a half times the limit plus 1, so with a limit of 8192 it is 12289 bytes and
  // needs two WRITEs.
  for (const Case& c : {Case{env_.export_dir, (3u << 20) + 5, 100003},
                        Case{env_.small_export, (1u << 20) + 5, 3 * env_.small_rwmax / 2 + 1}}) {
    if (c.export_dir.empty()) continue;
    SCOPED_TRACE(c.export_dir);
    Connect(c.export_dir);
    AttributesBuilder none;
    auto f = dir_->Create("shared", none);
    ASSERT_EQ(f.err, nullptr) << ErrorText(f.err);
    const std::string data = testsupport::PatternBytes(c.size, 11);
    // Opened for both directions, because the tasks read back through the same session they write
    // with.
    auto s = f.value->Open(XOQFlag::kReadWrite);
    ASSERT_EQ(s.err, nullptr) << ErrorText(s.err);
    Error err = testsupport::WriteAndReadBackConcurrently(*s.value, data, 16, c.chunk);
    EXPECT_EQ(err, nullptr) << ErrorText(err);
    ASSERT_EQ(s.value->Close(), nullptr);
    // Asked of the same entry that was created empty, so a size kept from before the writes would
    // show here.
    auto a = f.value->Attributes();
    ASSERT_EQ(a.err, nullptr);
    EXPECT_EQ(a.value->Size(), data.size());
    EXPECT_TRUE(ReadLocal(local_ + "/shared") == data);
  }
}

}  // namespace
}  // namespace xoq::nfs
